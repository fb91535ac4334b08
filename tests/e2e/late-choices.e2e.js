// Choices made long after the page loaded, against the native browser host: the host's event
// stream has sent many keepalives by then, and each choice request must still reach the page.
// One page makes three: Browse on the upload screen (10 s in), the cost upload (later still)
// and the export folder (60 s in).

import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { browserWithOneHost, hostBinary, realExportsSkip, startFileChoice, tempDir, xerDataDir } from "./support.js";

const hostMissing = existsSync(hostBinary) ? false : `no host binary at ${hostBinary}`;
const SAMPLE = "six-day-week-p6-8.2.xer";

const folders = [];

async function waitUntil(loadedAt, seconds, page) {
  const left = loadedAt + seconds * 1000 - Date.now();
  if (left > 0) await page.waitForTimeout(left);
}

// Starts a file choice with `trigger` and picks `file` in the browser's picker.
async function chooseFile(page, trigger, file) {
  const choice = await startFileChoice(page, trigger);
  await choice.pick(file);
}

describe("choices long after the page loaded", { skip: hostMissing || realExportsSkip() }, () => {
  const session = browserWithOneHost();
  after(() => {
    for (const folder of folders) rmSync(folder, { recursive: true, force: true });
  });

  test("Browse, the cost upload and the export folder all arrive", async () => {
    const page = await session.browser.context.newPage();
    const listening = page.waitForResponse((response) => response.url().includes("/events"));
    await page.goto(session.host.url);
    const loadedAt = Date.now();
    await page.locator(".drop-zone").waitFor();
    await listening;

    await waitUntil(loadedAt, 10, page);
    await chooseFile(
      page,
      () => page.getByRole("button", { name: "Drop XER file here or click to browse" }).click(),
      path.join(xerDataDir(), SAMPLE),
    );
    await page.locator(".validation-card").waitFor({ timeout: 20000 });
    await page.getByRole("button", { name: "Open Project" }).click();
    await page.locator(".app-frame").waitFor();

    const costs = path.join(tempDir("quorvelin-costs-"), "costs.csv");
    folders.push(path.dirname(costs));
    writeFileSync(costs, "activity,budget\nA1000,100\n");
    await page.getByRole("button", { name: "What Will It Cost?" }).click();
    await waitUntil(loadedAt, 20, page);
    // The cost file is taken once it reached the host: the page then imports it by its path.
    const imported = page.waitForRequest((request) => request.url().endsWith("/ipc/import_cost_data"), {
      timeout: 20000,
    });
    await chooseFile(page, () => page.getByRole("button", { name: "Upload cost data" }).click(), costs);
    const { request } = (await imported).postDataJSON();
    assert.equal(path.basename(request.file_path), "costs.csv");
    await page.locator(".upload-trigger:enabled").waitFor();

    await page.getByRole("button", { name: "Lock", exact: true }).click();
    await page.locator(".header-export:enabled").waitFor();
    const deckFolder = tempDir("quorvelin-deck-");
    folders.push(deckFolder);
    await waitUntil(loadedAt, 60, page);
    await page.locator(".header-export").click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor({ timeout: 5000 });
    await dialog.getByLabel("Folder on this machine").fill(deckFolder);
    await dialog.getByRole("button", { name: "Choose" }).click();
    const toast = page.locator(".notification");
    await toast.waitFor({ timeout: 30000 });
    const [file] = readdirSync(deckFolder);
    assert.equal(await toast.textContent(), `Exported to ${path.join(deckFolder, file)}`);
    await page.close();
  });
});
