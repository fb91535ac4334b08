// The upload screen inside a host, against a stand-in host whose replies the test chooses:
// recent projects, deletion, opening, and the screen's fixed failure texts.

import { after, before, beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { dropFile, launchBrowser, startFakeHost } from "./support.js";

const DATABASE_ERROR = { code: "DATABASE_ERROR", message: "Database error", detail: "disk I/O", request_id: "u" };

const loaded = (id, name) => ({
  request_id: "r",
  project: { id, p6_project_id: "P", project_name: name, created_at: "c", last_accessed_at: "2026-12-01T10:00:00+00:00" },
  periods: [{ id: `${id}-per-1` }, { id: `${id}-per-2` }],
  latest_period_id: `${id}-per-2`,
  baseline_id: null,
  preferences: [],
});

let host;
let browser;
let projects;
const locked = new Set();

before(async () => {
  host = await startFakeHost({
    list_projects: () => ({ request_id: "r", projects }),
    load_project: ({ request }) => {
      if (request.project_id === "broken") throw DATABASE_ERROR;
      return loaded(request.project_id, request.project_id === "p3" ? "Imported" : "Depot");
    },
    delete_project: ({ request }) => {
      if (request.project_id === "p1") throw DATABASE_ERROR;
      return { request_id: "r" };
    },
    validate_xer: () => ({
      request_id: "r",
      is_valid: true,
      projects: [{ project_name: "Imported", activity_count: 5, data_date: "2024-01-31", has_baseline: false, calendar_count: 1 }],
      warnings: ["2 activities have no calendar"],
    }),
    // The imported project is stored from then on, as the page finds when a command fails.
    import_project: () => {
      projects = [...projects, { id: "p3", project_name: "Imported", last_accessed_at: "t", period_count: 1, latest_data_date: "2024-03-01" }];
      return { request_id: "r", project_id: "p3", period_id: "x", data_date: "2024-03-01" };
    },
    lock_panel: ({ request }) => {
      if (request.project_id !== "p3") throw "only p3 takes locks here";
      locked.add(request.panel_number);
      return { request_id: "r", lock_snapshot_id: "s", panel_number: request.panel_number, locked_at: "t" };
    },
    unlock_panel: ({ request }) => {
      locked.delete(request.panel_number);
      return { request_id: "r", panel_number: request.panel_number };
    },
    save_preference: ({ request }) => ({ request_id: "r", preference_key: request.preference_key }),
  });
  browser = await launchBrowser();
});

beforeEach(() => {
  projects = [
    { id: "p1", project_name: "Tower <b>B</b>", last_accessed_at: "t", period_count: 1, latest_data_date: null },
    { id: "p2", project_name: "Depot", last_accessed_at: "t", period_count: 3, latest_data_date: "2024-02-01" },
  ];
});

after(async () => {
  await browser?.close();
  await host?.close();
});

async function openPage() {
  const page = await browser.context.newPage();
  const warnings = [];
  page.on("console", (message) => {
    if (message.type() === "warning") warnings.push(message.text());
  });
  const connected = host.seen.connections;
  await page.goto(host.url);
  await page.locator(".project-row").first().waitFor();
  await host.until(() => host.seen.connections > connected);
  return { page, warnings };
}

const sentSince = (mark, command) =>
  host.seen.invocations.slice(mark).filter((entry) => entry.command === command);

test("recent projects are listed as text with their date and period count", async () => {
  const { page } = await openPage();
  const rows = await page.locator(".project-row").evaluateAll((nodes) =>
    nodes.map((node) => [
      node.querySelector(".project-name-col").textContent,
      [...node.querySelectorAll(".project-meta-col > span")].map((span) => span.textContent),
    ]),
  );
  assert.deepEqual(rows, [
    ["Tower <b>B</b>", ["\u2014", "1 periods"]],
    ["Depot", ["2024-02-01", "3 periods"]],
  ]);
  assert.equal(await page.locator(".project-row b").count(), 0);
  await page.close();
});

test("the delete button asks first and never opens the project", async () => {
  const { page } = await openPage();
  const mark = host.seen.invocations.length;
  const row = page.locator(".project-row", { hasText: "Depot" });
  await row.getByTitle("Delete project").focus();
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("alertdialog");
  assert.equal(await dialog.locator("#delete-title").textContent(), "Delete Depot?");
  assert.equal(
    await dialog.locator("#delete-desc").textContent(),
    "This cannot be undone. All periods and engine results will be removed.",
  );
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });
  await row.getByTitle("Delete project").focus();
  await page.keyboard.press(" ");
  await page.locator(".delete-overlay").click({ position: { x: 5, y: 5 } });
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(sentSince(mark, "load_project"), []);

  await row.hover();
  await row.getByTitle("Delete project").click();
  await dialog.getByRole("button", { name: "Delete" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(sentSince(mark, "delete_project").map(({ args }) => args), [
    { request: { project_id: "p2" } },
  ]);
  assert.deepEqual(await page.locator(".project-name-col").allTextContents(), ["Tower <b>B</b>"]);
  assert.equal(await page.locator(".app-frame").count(), 0);
  await page.close();
});

test("a deletion that fails keeps the project listed and closes the dialog", async () => {
  const { page, warnings } = await openPage();
  const row = page.locator(".project-row").first();
  await row.hover();
  await row.getByTitle("Delete project").click();
  await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
  await page.getByRole("alertdialog").waitFor({ state: "detached" });
  assert.equal(await page.locator(".project-row").count(), 2);
  assert.ok(warnings.some((text) => text.startsWith("[UploadScreen] Failed to delete project:")));
  await page.close();
});

test("Enter on a recent project opens it with that entry's data date", async () => {
  const { page, warnings } = await openPage();
  await page.locator(".project-row", { hasText: "Depot" }).focus();
  await page.keyboard.press("Enter");
  await page.locator(".app-frame").waitFor();
  assert.equal(await page.locator(".header-project").textContent(), "Depot");
  assert.equal(await page.locator(".header-data-date").textContent(), "DD: 2024-02-01");
  // The host has no lock states to give, so Export stays shut.
  await host.until(() => host.seen.invocations.some(({ command }) => command === "get_lock_states"));
  await page.waitForFunction(() => document.querySelector(".header-export")?.disabled === true);
  await page.waitForTimeout(50);
  assert.ok(warnings.some((text) => text.startsWith("[AppShell] Could not load lock states:")));
  await page.close();
});

test("a recent project that fails to load shows the screen's own text", async () => {
  projects = [{ id: "broken", project_name: "Broken", period_count: 1, latest_data_date: null }];
  const { page, warnings } = await openPage();
  await page.locator(".project-row").click();
  await page.locator(".drop-zone.error").waitFor();
  assert.equal(
    await page.locator(".drop-zone-text").textContent(),
    "Failed to load the project. Please try again.",
  );
  assert.ok(warnings.some((text) => text.startsWith("[UploadScreen] Failed to load project:")));
  await page.close();
});

test("Open Project imports the file as a new project, then loads it", async () => {
  const { page } = await openPage();
  const mark = host.seen.invocations.length;
  await dropFile(page, ".drop-zone", "imported.xer", "ERMHDR");
  await page.locator(".validation-card").waitFor();
  assert.equal(await page.locator(".recent-projects").count(), 0);
  assert.deepEqual(await page.locator(".validation-warning-item").allTextContents(), [
    "2 activities have no calendar",
  ]);
  await page.getByRole("button", { name: "Open Project" }).click();
  await page.locator(".app-frame").waitFor();
  assert.deepEqual(sentSince(mark, "import_project").map(({ args }) => args), [
    {
      request: {
        file_path: "/private/uploads/imported.xer",
        project_index: 0,
        import_mode: "new_project",
        existing_project_id: null,
      },
    },
  ]);
  assert.deepEqual(sentSince(mark, "load_project").map(({ args }) => args), [
    { request: { project_id: "p3" } },
  ]);
  assert.equal(await page.locator(".header-project").textContent(), "Imported");
  assert.equal(await page.locator(".header-data-date").textContent(), "DD: 2024-03-01");
  await page.close();
});

test("a lock stores the panel's figures and Export follows the lock states", async () => {
  const { page } = await openPage();
  await dropFile(page, ".drop-zone", "imported.xer", "ERMHDR");
  await page.getByRole("button", { name: "Open Project" }).click();
  await page.locator(".app-frame").waitFor();
  const exportButton = page.getByRole("button", { name: "Export" });
  assert.equal(await exportButton.getAttribute("title"), "Lock panels before exporting.");

  // Lock states come from the host from now on.
  host.replies.get_lock_states = () => ({
    request_id: "r",
    panels: [1, 2, 3, 4, 5].map((panel) => ({
      panel_number: panel,
      is_locked: locked.has(panel),
      locked_at: locked.has(panel) ? "t" : null,
      period_id: locked.has(panel) ? "p3-per-2" : null,
    })),
  });
  const mark = host.seen.invocations.length;
  await page.getByRole("button", { name: "What Could Go Wrong?" }).click();
  // This host runs no engine, so the risk panel settles in its empty state before the lock.
  await page.locator(".zone-headline", { hasText: "No risks identified" }).waitFor();
  await page.getByRole("button", { name: "Lock", exact: true }).click();
  await page.locator(".header-export:enabled").waitFor();
  assert.equal(await exportButton.getAttribute("title"), "Export to PowerPoint");
  const [lock] = sentSince(mark, "lock_panel");
  assert.deepEqual(lock.args.request, {
    project_id: "p3",
    period_id: "p3-per-2",
    panel_number: 3,
    snapshot_data: JSON.stringify({
      Headline: "No risks identified in the current schedule.",
      "Unmitigated Critical": "0",
      "Active Risks": "0",
      Worsening: "0",
      "Highest Impact": "\u2014",
    }),
    scenario_visible: false,
  });

  // A settings save touches the preferences only: no lock states are read again.
  const beforeSave = sentSince(0, "get_lock_states").length;
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByRole("button", { name: "Save" }).click();
  await page.locator(".settings-save-msg", { hasText: "Saved." }).waitFor();
  await page.getByRole("button", { name: "Close", exact: true }).click();
  assert.equal(sentSince(0, "get_lock_states").length, beforeSave);

  await page.getByRole("button", { name: "Locked" }).click();
  await page.locator(".header-export:disabled").waitFor();
  assert.deepEqual(sentSince(mark, "unlock_panel").map(({ args }) => args.request), [
    { project_id: "p3", panel_number: 3 },
  ]);
  await page.close();
});
