// The page inside the native browser host, with a data folder of its own.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import {
  dropFile,
  hostBinary,
  launchBrowser,
  assertCommandsAnswered,
  realExportsSkip,
  shoot,
  startFileChoice,
  startHost,
  xerDataDir,
  xerTableCounts,
} from "./support.js";

const hostMissing = existsSync(hostBinary) ? false : `no host binary at ${hostBinary}`;

let host;
let browser;

async function openPage() {
  const page = await browser.context.newPage();
  const requests = [];
  const warnings = [];
  page.on("requestfinished", async (request) => {
    const response = await request.response();
    requests.push({ url: request.url(), status: response?.status() });
  });
  page.on("requestfailed", (request) => requests.push({ url: request.url(), status: "failed" }));
  page.on("console", (message) => {
    if (message.type() === "warning") warnings.push(message.text());
  });
  // The host asks for a choice only while a page listens to its events.
  const listening = page.waitForResponse((response) => response.url().includes("/events"));
  await page.goto(host.url);
  await page.locator(".drop-zone").waitFor();
  return { page, requests, warnings, listening };
}

const sample = () => {
  const file = path.join(xerDataDir(), "six-day-week-p6-8.2.xer");
  return { name: path.basename(file), bytes: readFileSync(file) };
};

describe("page inside the browser host", { skip: hostMissing }, () => {
  before(async () => {
    host = await startHost();
    browser = await launchBrowser();
    const names = [
      "list_projects",
      "validate_xer",
      "import_project",
      "load_project",
      "delete_project",
      "save_preference",
      "get_lock_states",
      "lock_panel",
      "unlock_panel",
      "open_xer_dialog",
    ];
    await assertCommandsAnswered(host, names);
  });

  after(async () => {
    await browser?.close();
    await host?.close();
  });

  test("every file of the page comes from the host and nothing else is asked for", async () => {
    const { page, requests } = await openPage();
    await page.evaluate(() => document.fonts.load("700 16px 'Space Grotesk'"));
    await page.waitForLoadState("networkidle");
    const foreign = requests.filter(({ url }) => new URL(url).origin !== host.origin);
    assert.deepEqual(foreign, []);
    const refused = requests.filter(
      ({ url, status }) => !new URL(url).pathname.startsWith("/ipc/") && status !== 200 && !url.includes("/events"),
    );
    assert.deepEqual(refused, []);
    assert.ok(requests.some(({ url }) => /\/assets\/index-[^/]+\.js$/.test(url)));
    assert.ok(requests.some(({ url }) => /\/assets\/core-[^/]+\.js$/.test(url)));
    await page.close();
  });

  test("a command round trips, and a call without the key is refused", async () => {
    const { page } = await openPage();
    const outcome = await page.evaluate(async () => {
      const { key } = window.__QUORVELIN__;
      const post = (headers) =>
        fetch("/ipc/list_projects", { method: "POST", headers, body: "{}" }).then(
          async (response) => ({ status: response.status, body: await response.json() }),
        );
      return {
        keyed: await post({ "X-Quorvelin-Key": key, "Content-Type": "application/json" }),
        keyless: (await fetch("/ipc/list_projects", { method: "POST", body: "{}" })).status,
      };
    });
    assert.equal(outcome.keyless, 403);
    assert.equal(outcome.keyed.status, 200);
    assert.ok(Array.isArray(outcome.keyed.body.projects));
    await page.close();
  });

  test("a dropped .xer.bak is uploaded and then refused by its name", async () => {
    const { page, requests } = await openPage();
    await dropFile(page, ".drop-zone", "schedule.xer.bak", "ERMHDR\t8.2\n");
    await page.locator(".drop-zone.error").waitFor();
    assert.equal(
      await page.locator(".drop-zone-text").textContent(),
      "This file is not an XER file. Please upload a .xer file.",
    );
    assert.ok(requests.some(({ url, status }) => url.includes("/upload?name=") && status === 200));
    assert.ok(!requests.some(({ url }) => url.includes("/ipc/validate_xer")));
    await page.close();
  });

  test("a failed validation shows the screen's own text, never the host's", async () => {
    const { page } = await openPage();
    await dropFile(page, ".drop-zone", "empty.xer", "");
    await page.locator(".drop-zone.error").waitFor();
    const text = await page.locator(".drop-zone-text").textContent();
    assert.ok(
      [
        "The XER file is not valid or contains no project data.",
        "Failed to validate the XER file. Please try again.",
      ].includes(text),
      text,
    );
    await page.close();
  });

  test("a dropped export is validated, opened, found again in Recent Projects and deleted", { skip: realExportsSkip() }, async () => {
    const { name, bytes } = sample();
    const counts = xerTableCounts(bytes.toString("latin1"));
    const { page } = await openPage();
    await shoot(page, "host-upload-screen");
    // Held back a little so the parsing state stays long enough to be seen.
    await page.route("**/ipc/validate_xer", async (route) => {
      await new Promise((resolve) => setTimeout(resolve, 400));
      await route.continue();
    });
    await dropFile(page, ".drop-zone", name, bytes);
    await page.locator(".drop-zone.parsing").waitFor();
    assert.equal(await page.locator(".drop-zone-text").textContent(), "Parsing\u2026");
    await page.locator(".validation-card").waitFor();
    const cells = Object.fromEntries(
      await page.locator(".validation-grid > div").evaluateAll((nodes) =>
        nodes.map((node) => [
          node.querySelector(".validation-metric-label").textContent,
          node.querySelector(".validation-metric-value").textContent,
        ]),
      ),
    );
    const grouped = (n) => new Intl.NumberFormat("en-GB").format(n);
    assert.equal(cells.Activities, grouped(counts.TASK));
    assert.equal(cells.Relationships, grouped(counts.TASKPRED));
    assert.equal(cells.Calendars, String(counts.CALENDAR));
    assert.equal(cells["WBS Nodes"], grouped(counts.PROJWBS));
    assert.match(cells["Data Date"], /^\d{4}-\d\d-\d\d/);
    const projectName = await page.locator(".validation-card .project-name").textContent();
    await shoot(page, "host-validation-card");

    await page.getByRole("button", { name: "Open Project" }).click();
    await page.locator(".app-frame").waitFor();
    assert.equal(
      await page.locator('.header-tab[aria-current="page"]').textContent(),
      "When Will I Finish?",
    );
    assert.equal(await page.locator(".header-project").textContent(), projectName);
    assert.equal(await page.locator(".header-data-date").textContent(), `DD: ${cells["Data Date"]}`);
    await shoot(page, "host-application-shell");

    await page.reload();
    const row = page.locator(".project-row", { hasText: projectName });
    await row.waitFor();
    assert.equal(await page.locator(".recent-heading").textContent(), "Recent Projects");
    assert.match(await row.locator(".project-meta-col").textContent(), /1 periods/);
    await row.click();
    await page.locator(".app-frame").waitFor();
    assert.equal(await page.locator(".header-project").textContent(), projectName);

    await page.reload();
    await page.locator(".project-row", { hasText: projectName }).hover();
    await page.locator(".project-row", { hasText: projectName }).getByTitle("Delete project").click();
    const dialog = page.getByRole("alertdialog");
    assert.equal(await dialog.locator("#delete-title").textContent(), `Delete ${projectName}?`);
    await dialog.getByRole("button", { name: "Delete" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.locator(".project-row", { hasText: projectName }).count(), 0);
    await page.reload();
    await page.locator(".drop-zone").waitFor();
    await page.waitForLoadState("networkidle");
    assert.equal(await page.locator(".project-row", { hasText: projectName }).count(), 0);
    await page.close();
  });

  async function openSample(page) {
    const { name, bytes } = sample();
    await dropFile(page, ".drop-zone", name, bytes);
    await page.getByRole("button", { name: "Open Project" }).click();
    await page.locator(".app-frame").waitFor();
  }

  test("the budget is stored as typed", { skip: realExportsSkip() }, async () => {
    const { page } = await openPage();
    await openSample(page);
    await page.getByRole("button", { name: "Settings" }).click();
    await page.locator("#pref-budget").fill("950.50");
    await page.getByRole("button", { name: "Save" }).click();
    await page.locator(".settings-save-msg", { hasText: "Saved." }).waitFor();

    await page.reload();
    await page.locator(".project-row").first().click();
    await page.locator(".app-frame").waitFor();
    await page.getByRole("button", { name: "Settings" }).click();
    assert.equal(await page.locator("#pref-budget").inputValue(), "950.50");
    await page.close();
  });

  test("locking a panel enables Export and unlocking disables it again", { skip: realExportsSkip() }, async () => {
    const { page } = await openPage();
    await openSample(page);
    const exportButton = page.getByRole("button", { name: "Export" });
    assert.equal(await exportButton.getAttribute("title"), "Lock panels before exporting.");
    await page.getByRole("button", { name: "Lock", exact: true }).click();
    await page.locator(".header-export:enabled").waitFor();
    assert.equal(await exportButton.getAttribute("title"), "Export to PowerPoint");
    await page.getByRole("button", { name: "Locked" }).click();
    await page.locator(".header-export:disabled").waitFor();
    await page.close();
  });

  test("clicking the drop zone chooses a file through the host's chooser", { skip: realExportsSkip() }, async () => {
    const { page, listening } = await openPage();
    await listening;
    const choice = await startFileChoice(page, () =>
      page.getByRole("button", { name: "Drop XER file here or click to browse" }).click(),
    );
    await choice.pick(path.join(xerDataDir(), "six-day-week-p6-8.2.xer"));
    await page.locator(".validation-card").waitFor();
    assert.ok((await page.locator(".validation-card .project-name").textContent()).length > 0);
    await page.close();
  });
});
