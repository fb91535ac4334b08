// What the page tells the user inside the native browser host, on real exports: the reason
// under a fixed failure text, what a cost upload really did, the import's warnings after
// opening, and the working state of a command that changes stored data.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { withDataDate } from "./xer-edit.js";
import {
  browserWithHostPerTest,
  coveredBy,
  dropExport,
  dropFile,
  hostAndExportsSkip,
  importToHost,
  invokeHost,
  openHostPage,
  openValidatedExport,
  PANELS,
  realExportText,
  shoot,
  tempDir,
  xerGenerator,
} from "./support.js";

const SAMPLE = "six-day-week-p6-8.2.xer";
const skip = hostAndExportsSkip();
const LARGE_ACTIVITIES = "40000";

const sampleText = () => realExportText(SAMPLE);

// A panel's headline and its figures: nothing may lie over them.
const HEADLINES = ".finding-headline, .zone-headline, .zone-metrics, .metrics-strip";

// The export without one table, its rows and all.
const withoutTable = (text, table) => text.replace(new RegExp(`%T\\t${table}\\r?\\n[\\s\\S]*?(?=%T\\t)`), "");

describe("what the page tells the user", { skip }, () => {
  // Every test imports the same project, each into a host of its own.
  const session = browserWithHostPerTest();

  const importSample = (name, text = sampleText(), existingProjectId = null) =>
    importToHost(session.host, name, Buffer.from(text, "latin1"), { existingProjectId });

  const openPage = () => openHostPage(session);

  async function openProject(projectId) {
    const page = await openPage();
    await page.locator(".project-row").first().waitFor();
    const { projects } = await invokeHost(session.host, "list_projects");
    const index = projects.findIndex(({ id }) => id === projectId);
    await page.locator(".project-row").nth(index).click();
    await page.locator(".app-frame").waitFor();
    return page;
  }

  test("a refused validation keeps its text and shows the reply's reason under it", async () => {
    const page = await openPage();
    await dropFile(page, ".drop-zone", "no-links.xer", Buffer.from(withoutTable(sampleText(), "TASKPRED"), "latin1"));
    await page.locator(".drop-zone.error").waitFor();
    assert.equal(await page.locator(".drop-zone-text").textContent(), "Failed to validate the XER file. Please try again.");
    assert.match(
      await page.locator(".drop-zone-reason").textContent(),
      /^The XER file is missing a required data table\. Required table %T TASKPRED not found\. Tables present: .*PROJECT/,
    );
    await shoot(page, "validation-refused");
    await page.close();
  });

  test("an action the native side refuses shows why, and the form keeps its text", async () => {
    const { project_id: projectId } = await importSample("actions.xer");
    const page = await openProject(projectId);
    await page.getByRole("button", { name: "What Should I Do?" }).click();
    await page.locator(".zone-headline", { hasText: "Action register loaded." }).waitFor();
    await page.getByRole("button", { name: "+ Add action" }).click();
    await page.getByLabel("Action description").fill("Confirm the crane booking");
    await page.getByLabel("Pri").fill("");
    await page.getByRole("button", { name: "Save" }).click();
    await page.locator(".save-error").waitFor();
    assert.equal(await page.locator(".save-error").textContent(), "The action could not be saved.");
    assert.match(await page.locator(".action-form .failure-reason").textContent(), /create_action.*expected i64/);
    assert.equal(await page.getByLabel("Action description").inputValue(), "Confirm the crane booking");
    assert.equal(await page.locator(".evidence-table tbody tr").count(), 0);
    await shoot(page, "action-refused");
    await page.close();
  });

  test("a valid cost upload says its figures are not read, so earned value stays empty", async () => {
    const { project_id: projectId } = await importSample("cost.xer");
    const page = await openProject(projectId);
    await page.getByRole("button", { name: "What Will It Cost?" }).click();
    assert.equal(await page.locator(".empty-note").count(), 0);
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "Upload cost data" }).click();
    await (await chooser).setFiles({ name: "costs.csv", mimeType: "text/csv", buffer: Buffer.from("category,budget,actual\nCivil,1000,500\n") });
    await page.locator(".empty-note").waitFor({ timeout: 30000 });
    assert.equal(
      await page.locator(".empty-note").textContent(),
      "The cost file was checked, but its figures are not read, so earned value has nothing to show.",
    );
    assert.equal(await page.locator(".empty-error").count(), 0);
    assert.equal(await page.getByRole("button", { name: "Upload cost data" }).isEnabled(), true);
    await shoot(page, "cost-upload-not-read");
    await page.close();
  });

  test("an older export uploaded again opens with all the import's warnings shown", async () => {
    // The project's stored period is a later status of the same export.
    await importSample("tower-later.xer", withDataDate(sampleText(), 30));
    const page = await openPage();
    await dropExport(page, "tower-earlier.xer", sampleText(), 30000);
    const warnings = await openValidatedExport(page);
    const box = page.getByRole("status", { name: "Import warnings" });
    await box.waitFor();
    const toggle = box.getByRole("button", { name: `${warnings.length} import warnings` });
    await toggle.click();
    assert.deepEqual(await page.locator(".import-warning").allTextContents(), warnings);
    await toggle.click();
    assert.ok(
      warnings.includes("Data date 2013-08-03 is not later than the latest stored period's data date 2013-09-02"),
      warnings.join("\n"),
    );
    for (const [width, height] of [[1280, 720], [1440, 900]]) {
      await page.setViewportSize({ width, height });
      for (const [index, title] of PANELS.entries()) {
        await page.locator(".header-tab", { hasText: title }).click();
        // The cost panel shows only its empty state without cost data.
        await page.locator(index < 4 ? HEADLINES : ".panel-root").first().waitFor();
        assert.deepEqual(await coveredBy(page, ".import-warnings", HEADLINES), [], `${title} at ${width}x${height}`);
        if (index === 0) await shoot(page, `import-warnings-${width}x${height}`);
      }
    }
    await page.locator(".header-tab", { hasText: PANELS[0] }).click();
    assert.equal(await toggle.getAttribute("aria-expanded"), "false");
    assert.equal(await page.locator(".import-warning").count(), 0);
    assert.ok((await box.boundingBox()).height < 40, "folded, the warnings take one line");
    await shoot(page, "import-warnings-folded");
    await box.getByRole("button", { name: "Dismiss" }).click();
    await box.waitFor({ state: "detached" });
    await page.close();
  });

  // Holds the page's invocations of `command` until released, counting them.
  async function hold(page, command) {
    const held = { count: 0 };
    const released = new Promise((resolve) => (held.release = resolve));
    held.reached = new Promise((resolve) => {
      page.route(`**/ipc/${command}`, async (route) => {
        held.count += 1;
        resolve();
        await released;
        await route.continue();
      });
    });
    return held;
  }

  // Periods stored over all projects.
  const storedPeriods = async () =>
    (await invokeHost(session.host, "list_projects")).projects.reduce((sum, entry) => sum + entry.period_count, 0);

  test("Open Project shows that it works and cannot import the file twice", async () => {
    const periodsBefore = await storedPeriods();
    const page = await openPage();
    await dropExport(page, "once.xer", sampleText(), 30000);
    const held = await hold(page, "import_project");
    const open = page.locator(".validation-card .btn-primary");
    await open.click();
    await held.reached;
    assert.equal(await open.textContent(), "Opening\u2026");
    assert.equal(await open.isDisabled(), true);
    assert.equal(await page.locator(".validation-status").textContent(), "Importing the schedule\u2026");
    await open.click({ force: true });
    await open.press("Enter");
    await shoot(page, "open-project-busy");
    held.release();
    await page.locator(".app-frame").waitFor({ timeout: 30000 });
    assert.equal(held.count, 1);
    assert.equal(await storedPeriods(), periodsBefore + 1);
    await page.close();
  });

  test("a large import shows how far it has got until its project opens", { skip: !existsSync(xerGenerator) && `no export generator at ${xerGenerator}` }, async () => {
    const folder = tempDir("quorvelin-large-");
    try {
      const file = path.join(folder, "Large Plan.xer");
      execFileSync(xerGenerator, [LARGE_ACTIVITIES, file], { stdio: "ignore" });
      const page = await openPage();
      await page.setViewportSize({ width: 1280, height: 720 });
      await dropFile(page, ".drop-zone", "Large Plan.xer", readFileSync(file));
      await page.locator(".validation-card").waitFor({ timeout: 120000 });
      // Every value the bar takes, as the page shows it.
      await page.evaluate(() => {
        window.progressSeen = [];
        const note = () => {
          const value = document.querySelector("[role=progressbar]")?.getAttribute("aria-valuenow");
          if (value != null && window.progressSeen.at(-1) !== Number(value)) window.progressSeen.push(Number(value));
        };
        new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true });
      });
      await page.getByRole("button", { name: "Open Project" }).click();
      await page.locator(".validation-status", { hasText: /^Writing [\d,]+ of [\d,]+ rows/ }).waitFor({ timeout: 120000 });
      await shoot(page, "import-progress-1280x720");
      await page.locator(".app-frame").waitFor({ timeout: 120000 });
      const seen = await page.evaluate(() => window.progressSeen);
      assert.ok(seen.length >= 3, `the bar moved at least twice: ${seen}`);
      assert.deepEqual(seen, [...seen].sort((a, b) => a - b), "and never back");
      await page.close();
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });

  test("Delete shows that it works and the dialog stays until it has answered", async () => {
    const { project_id: projectId } = await importSample("doomed.xer");
    const page = await openPage();
    const row = page.locator(".project-row");
    await row.waitFor();
    const held = await hold(page, "delete_project");
    await row.locator(".btn-delete").focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("alertdialog");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await held.reached;
    const remove = dialog.locator(".btn-danger");
    assert.equal(await remove.textContent(), "Deleting\u2026");
    assert.equal(await remove.isDisabled(), true);
    assert.equal(await dialog.getByRole("button", { name: "Cancel" }).isDisabled(), true);
    await page.keyboard.press("Escape");
    await page.locator(".delete-overlay").click({ position: { x: 5, y: 5 } });
    assert.equal(await dialog.isVisible(), true);
    await shoot(page, "delete-busy");
    held.release();
    await dialog.waitFor({ state: "detached" });
    assert.equal(held.count, 1);
    assert.equal(await row.count(), 0);
    const { projects } = await invokeHost(session.host, "list_projects");
    assert.ok(!projects.some(({ id }) => id === projectId));
    await page.close();
  });

  test("Save in the settings and in the action register show that they work", async () => {
    const { project_id: projectId } = await importSample("saves.xer");
    const page = await openProject(projectId);
    const preference = await hold(page, "save_preference");
    await page.getByRole("button", { name: "Settings" }).click();
    const save = page.locator(".settings-save");
    await save.click();
    await preference.reached;
    assert.deepEqual([await save.textContent(), await save.isDisabled()], ["Saving\u2026", true]);
    preference.release();
    await page.locator(".settings-save-msg", { hasText: "Saved." }).waitFor();
    assert.equal(preference.count, 2);
    await page.keyboard.press("Escape");

    await page.getByRole("button", { name: "What Should I Do?" }).click();
    await page.locator(".zone-headline", { hasText: "Action register loaded." }).waitFor();
    const create = await hold(page, "create_action");
    await page.getByRole("button", { name: "+ Add action" }).click();
    await page.getByLabel("Action description").fill("Book the crane");
    await page.getByLabel("Action description").press("Enter");
    await create.reached;
    const submit = page.locator(".btn-submit");
    assert.deepEqual([await submit.textContent(), await submit.isDisabled()], ["Saving...", true]);
    await page.getByLabel("Action description").press("Enter");
    // Closing and opening the form meanwhile does not give a second Save.
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "+ Add action" }).click();
    await page.getByLabel("Action description").fill("Book the crane");
    assert.equal(await page.locator(".btn-submit").isDisabled(), true);
    create.release();
    await page.locator(".evidence-table td.col-action", { hasText: "Book the crane" }).waitFor();
    assert.equal(create.count, 1);
    await page.close();
  });
});
