// The built page opened as a plain web site: no host, every command answered by its stub.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { dropFile, launchBrowser, serveDist, shoot } from "./support.js";

let server;
let browser;

before(async () => {
  server = await serveDist();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage() {
  const page = await browser.context.newPage();
  const warnings = [];
  const requests = [];
  page.on("console", (message) => {
    if (message.type() === "warning") warnings.push(message.text());
  });
  page.on("request", (request) => requests.push(request.url()));
  await page.goto(server.url);
  await page.locator(".drop-zone").waitFor();
  return { page, warnings, requests };
}

const XER_TEXT = "ERMHDR\t8.2\n%T\tPROJECT\n%E\n";

async function openPlaceholderProject(page, name = "plan.xer") {
  await dropFile(page, ".drop-zone", name, XER_TEXT);
  await page.locator(".validation-card").waitFor();
  await page.getByRole("button", { name: "Open Project" }).click();
  await page.locator(".app-frame").waitFor();
}

describe("page outside a host", () => {
  test("the document is the fixed shell and loads nothing from elsewhere", async () => {
    const { page, requests } = await openPage();
    assert.equal(await page.getAttribute("html", "lang"), "en-GB");
    assert.equal(await page.title(), "Quorvelin");
    assert.equal(
      await page.getAttribute('meta[name="viewport"]', "content"),
      "width=1280",
    );
    assert.deepEqual(
      await page.evaluate(() => [...document.body.children].map((child) => child.id)),
      ["app"],
    );
    const faces = await page.evaluate(() =>
      Promise.all(
        [
          "400 16px 'Source Sans 3'",
          "500 16px 'Source Sans 3'",
          "400 16px 'Source Code Pro'",
          "500 16px 'Source Code Pro'",
          "700 16px 'Space Grotesk'",
        ].map(async (font) => (await document.fonts.load(font)).length),
      ),
    );
    assert.ok(faces.every((count) => count > 0), `faces found: ${faces}`);
    const origin = new URL(server.url).origin;
    assert.deepEqual(
      requests.filter((url) => new URL(url).origin !== origin),
      [],
    );
    await page.close();
  });

  test("the upload screen shows its fixed texts and asks for the recent projects", async () => {
    const { page, warnings } = await openPage();
    const zone = page.getByRole("button", { name: "Drop XER file here or click to browse" });
    assert.equal(await zone.locator(".drop-zone-text").textContent(), "Drop .XER file here or click to browse");
    assert.equal(await zone.locator(".drop-zone-hint").textContent(), ".xer files only");
    assert.equal(await page.locator(".wordmark").textContent(), "Quorvelin");
    assert.equal(await page.locator(".wordmark .amber-i").textContent(), "v");
    assert.equal(await page.locator(".recent-projects").count(), 0);
    assert.ok(warnings.includes("[IPC stub] list_projects"));
    await shoot(page, "upload-screen");
    await page.close();
  });

  test("a name that does not end in .xer is refused before anything is sent", async () => {
    const { page, warnings } = await openPage();
    await dropFile(page, ".drop-zone", "schedule.xer.bak", XER_TEXT);
    const zone = page.locator(".drop-zone.error .drop-zone-text");
    assert.equal(
      await zone.textContent(),
      "This file is not an XER file. Please upload a .xer file.",
    );
    assert.ok(!warnings.some((text) => text.includes("validate_xer")));
    await page.close();
  });

  test("a dropped file is simulated into a card; Cancel brings the drop zone back", async () => {
    const { page } = await openPage();
    await dropFile(page, ".drop-zone", "PLAN.XER", XER_TEXT);
    await page.locator(".drop-zone.parsing").waitFor();
    assert.equal(await page.locator(".drop-zone-text").textContent(), "Parsing\u2026");
    await page.locator(".validation-card").waitFor();
    assert.equal(await page.locator(".drop-zone").count(), 0);
    assert.equal(await page.locator(".validation-card .project-name").textContent(), "PLAN.XER");
    const cells = await page.locator(".validation-grid > div").evaluateAll((nodes) =>
      nodes.map((node) => [
        node.querySelector(".validation-metric-label").textContent,
        node.querySelector(".validation-metric-value").textContent,
      ]),
    );
    assert.deepEqual(cells, [
      ["Activities", "\u2014"],
      ["Data Date", "\u2014"],
      ["Baseline", "No"],
      ["Calendars", "0"],
      ["Relationships", "\u2014"],
      ["WBS Nodes", "\u2014"],
    ]);
    assert.deepEqual(await page.locator(".validation-warning-item").allTextContents(), [
      "Browser mode: data will load when connected to backend.",
    ]);
    await shoot(page, "validation-card");
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.locator(".drop-zone").waitFor();
    assert.equal(await page.locator(".drop-zone-hint").textContent(), ".xer files only");
    await page.close();
  });

  test("file names are shown as text, never as markup", async () => {
    const { page } = await openPage();
    await dropFile(page, ".drop-zone", "<img src=x onerror=alert(1)>.xer", XER_TEXT);
    await page.locator(".validation-card").waitFor();
    assert.equal(
      await page.locator(".validation-card .project-name").textContent(),
      "<img src=x onerror=alert(1)>",
    );
    assert.equal(await page.locator(".validation-card img").count(), 0);
    await page.close();
  });

  test("Open Project shows the shell with the first panel and the offline header", async () => {
    const { page } = await openPage();
    await openPlaceholderProject(page);
    assert.equal(await page.locator(".header-project").textContent(), "plan");
    assert.deepEqual(await page.locator(".header-tab").allTextContents(), [
      "When Will I Finish?",
      "What Is Driving That Date?",
      "What Could Go Wrong?",
      "What Should I Do?",
      "What Will It Cost?",
    ]);
    const active = page.locator('.header-tab[aria-current="page"]');
    assert.equal(await active.textContent(), "When Will I Finish?");
    assert.equal(await page.locator(".header-data-date").textContent(), "DD: \u2014");
    assert.equal(await page.locator(".header-dot").getAttribute("aria-label"), "Offline");
    assert.ok(await page.locator("#panel-export-surface.panel-area.theme-light").isVisible());
    const exportButton = page.getByRole("button", { name: "Export" });
    assert.equal(await exportButton.isDisabled(), true);
    assert.equal(await exportButton.getAttribute("title"), "Lock panels before exporting.");
    const frame = await page.locator(".app-frame").boundingBox();
    assert.deepEqual([frame.width, frame.height], [1280, 720]);
    await shoot(page, "application-shell");

    await page.getByRole("button", { name: "What Could Go Wrong?" }).click();
    assert.equal(await active.textContent(), "What Could Go Wrong?");
    // Outside a host the risk engine answers an empty result, which is the panel's empty state.
    assert.equal(
      await page.locator(".panel-area .zone-headline").textContent(),
      "No risks identified in the current schedule.",
    );
    await page.close();
  });

  test("the chat button and the aside's close button slide the aside in and out", async () => {
    const { page } = await openPage();
    await openPlaceholderProject(page);
    const aside = page.getByRole("complementary", { name: "AI chat" });
    const fab = page.getByRole("button", { name: "Toggle AI chat" });
    assert.equal(await fab.getAttribute("title"), "Chat");
    await fab.click();
    assert.match(await aside.getAttribute("class"), /chat-open/);
    assert.equal(await aside.locator(".chat-context span").textContent(), "Panel 1: Finish Date");
    await page.getByRole("button", { name: "Close chat" }).click();
    assert.doesNotMatch(await aside.getAttribute("class"), /chat-open/);
    await page.close();
  });

  test("settings keep the budget as typed and close only from outside the panel", async () => {
    const { page, warnings } = await openPage();
    const sent = [];
    page.on("console", async (message) => {
      if (message.text().startsWith("[IPC stub] save_preference")) {
        sent.push(await message.args()[1].jsonValue());
      }
    });
    await openPlaceholderProject(page);
    await page.getByRole("button", { name: "Settings" }).click();
    const dialog = page.getByRole("dialog", { name: "Project Settings" });
    await dialog.waitFor();
    assert.equal(await page.locator("#pref-budget").inputValue(), "");
    assert.equal(await page.locator("#pref-budget").getAttribute("placeholder"), "0.00");
    await page.locator("#pref-budget").fill("950.50");
    await page.locator("#pref-ld-date").fill("2027-03-31");
    await dialog.getByRole("button", { name: "Save" }).click();
    await page.locator(".settings-save-msg").waitFor();
    assert.equal(await page.locator(".settings-save-msg").textContent(), "Saved.");
    assert.deepEqual(
      sent.map((request) => [request.preference_key, request.preference_value]),
      [
        ["ld_date", "2027-03-31"],
        ["budget", "950.50"],
      ],
    );
    await page.locator(".settings-title").click();
    assert.ok(await dialog.isVisible());
    await page.locator(".settings-backdrop").click({ position: { x: 5, y: 5 } });
    await dialog.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Settings" }).click();
    assert.equal(await page.locator("#pref-budget").inputValue(), "950.50");
    assert.equal(await page.locator("#pref-ld-date").inputValue(), "2027-03-31");
    await page.locator("#pref-budget").focus();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.ok(warnings.some((text) => text.startsWith("[IPC stub] save_preference")));
    await page.close();
  });

  test("a file dropped on the shell never navigates away from the open project", async () => {
    const { page } = await openPage();
    await openPlaceholderProject(page);
    const before = page.url();
    const [, overCancelled, dropCancelled] = await dropFile(page, ".panel-area", "other.xer", XER_TEXT);
    assert.deepEqual([overCancelled, dropCancelled], [true, true]);
    const [, , headerDropCancelled] = await dropFile(page, ".app-header", "notes.txt", "x");
    assert.equal(headerDropCancelled, true);
    assert.equal(page.url(), before);
    assert.equal(await page.locator(".header-project").textContent(), "plan");
    await page.close();
  });
});
