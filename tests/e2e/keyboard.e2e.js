// The page by keyboard alone, against a stand-in host: visible focus on the recent projects,
// and dialogs that take the focus, keep Tab inside, close on Escape and give the focus back.

import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startFakeHost } from "./support.js";

let host;
let browser;

before(async () => {
  host = await startFakeHost({
    list_projects: () => ({
      request_id: "r",
      projects: [
        { id: "p1", project_name: "Tower", period_count: 2, latest_data_date: "2024-02-01" },
        { id: "p2", project_name: "Depot", period_count: 1, latest_data_date: null },
      ],
    }),
    load_project: ({ request }) => ({
      request_id: "r",
      project: { id: request.project_id, project_name: "Tower", last_accessed_at: "t" },
      periods: [{ id: "per-1" }],
      latest_period_id: "per-1",
      baseline_id: null,
      preferences: [],
    }),
    delete_project: () => ({ request_id: "r" }),
    get_lock_states: () => ({ request_id: "r", panels: [] }),
    save_preference: ({ request }) => ({ request_id: "r", preference_key: request.preference_key }),
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.close();
});

async function openPage() {
  const page = await browser.context.newPage();
  const connected = host.seen.connections;
  await page.goto(host.url);
  await page.locator(".project-row").first().waitFor();
  await host.until(() => host.seen.connections > connected);
  return page;
}

// A short description of the focused element: its class, or its label or title.
const focused = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    return element?.getAttribute("aria-label") ?? element?.title ?? element?.className ?? "";
  });

const focusIsInside = (page, selector) =>
  page.evaluate((inside) => Boolean(document.activeElement?.closest(inside)), selector);

// Presses Tab `count` times and answers whether the focus stayed inside `selector` each time,
// with the distinct elements it visited.
async function tabAround(page, selector, count, key = "Tab") {
  const visited = new Set();
  let inside = true;
  for (let i = 0; i < count; i += 1) {
    await page.keyboard.press(key);
    inside &&= await focusIsInside(page, selector);
    visited.add(await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80)));
  }
  return { inside, visited: visited.size };
}

test("a recent project focused by Tab shows its focus", async () => {
  const page = await openPage();
  const outline = () =>
    page.evaluate(() => {
      const style = getComputedStyle(document.activeElement);
      return { row: document.activeElement.classList.contains("project-row"), outline: style.outlineStyle, width: style.outlineWidth };
    });
  await page.keyboard.press("Tab");
  assert.equal(await focused(page), "Drop XER file here or click to browse");
  await page.keyboard.press("Tab");
  const shown = await outline();
  assert.equal(shown.row, true);
  assert.notEqual(shown.outline, "none");
  assert.notEqual(shown.width, "0px");
  // The row's delete button shows while the row has the focus.
  await page.waitForFunction(() => getComputedStyle(document.querySelector(".project-row .btn-delete")).opacity === "1");
  await page.close();
});

test("the delete dialog keeps the keyboard inside, closes on Escape and gives the focus back", async () => {
  const page = await openPage();
  for (let i = 0; i < 3; i += 1) await page.keyboard.press("Tab");
  assert.equal(await focused(page), "Delete project");
  await page.keyboard.press("Enter");
  await page.getByRole("alertdialog").waitFor();
  assert.equal(await focusIsInside(page, ".delete-dialog"), true);
  assert.deepEqual(await tabAround(page, ".delete-dialog", 5), { inside: true, visited: 2 });
  assert.deepEqual(await tabAround(page, ".delete-dialog", 3, "Shift+Tab"), { inside: true, visited: 2 });
  await page.keyboard.press("Escape");
  await page.getByRole("alertdialog").waitFor({ state: "detached" });
  assert.equal(await focused(page), "Delete project");
  assert.equal(await focusIsInside(page, ".project-row"), true);

  await page.keyboard.press("Enter");
  await page.getByRole("alertdialog").waitFor();
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Delete");
  await page.keyboard.press("Enter");
  await page.getByRole("alertdialog").waitFor({ state: "detached" });
  assert.deepEqual(await page.locator(".project-name-col").allTextContents(), ["Depot"]);
  await page.close();
});

test("the settings dialog takes the focus, keeps Tab inside and gives the focus back", async () => {
  const page = await openPage();
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  await page.locator(".app-frame").waitFor();
  await page.getByRole("button", { name: "Settings" }).focus();
  await page.keyboard.press("Enter");
  await page.getByRole("dialog", { name: "Project Settings" }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), "pref-ld-date");
  const { inside, visited } = await tabAround(page, ".settings-panel", 12);
  assert.equal(inside, true);
  assert.ok(visited >= 4, `${visited} stops`);
  await page.keyboard.press("Escape");
  await page.getByRole("dialog", { name: "Project Settings" }).waitFor({ state: "detached" });
  assert.equal(await focused(page), "Settings");
  await page.close();
});

test("the host's choice dialog takes the focus, closes on Escape with nothing chosen", async () => {
  const page = await openPage();
  await page.keyboard.press("Tab");
  assert.equal(await focused(page), "Drop XER file here or click to browse");
  await host.emit("choose", { id: "k1", kind: "folder", title: "Choose a folder", filters: [], default_path: "/home/pat" });
  await page.locator(".choice-dialog").waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.id), "choice-folder");
  assert.deepEqual(await tabAround(page, ".choice-dialog", 5), { inside: true, visited: 3 });
  await page.keyboard.press("Escape");
  await page.locator(".choice-dialog").waitFor({ state: "detached" });
  await host.until(() => host.seen.choices.some(({ id }) => id === "k1"));
  assert.deepEqual(host.seen.choices.find(({ id }) => id === "k1"), { id: "k1", path: null });
  assert.equal(await focused(page), "Drop XER file here or click to browse");
  await page.close();
});

test("the closed chat aside is left out of the Tab order, the open one is in it", async () => {
  const page = await openPage();
  await page.locator(".project-row").first().click();
  await page.locator(".app-frame").waitFor();
  const reachesChat = async () => {
    await page.locator(".header-tab").first().focus();
    for (let i = 0; i < 40; i += 1) {
      await page.keyboard.press("Tab");
      if (await focusIsInside(page, ".chat-panel")) return true;
    }
    return false;
  };
  assert.equal(await reachesChat(), false);
  await page.getByRole("button", { name: "Toggle AI chat" }).focus();
  await page.keyboard.press("Enter");
  assert.equal(await reachesChat(), true);
  await page.close();
});
