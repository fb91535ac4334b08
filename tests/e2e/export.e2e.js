// The PowerPoint export inside the native browser host: two locked panels of an imported
// project written through the host's folder chooser, the deck read back with unzip, and a
// folder that does not exist.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import {
  hostBinary,
  importToHost,
  invokeHost,
  launchBrowser,
  assertCommandsAnswered,
  realExportsSkip,
  shoot,
  startHost,
  tempDir,
  xerDataDir,
} from "./support.js";

const hostMissing = existsSync(hostBinary) ? false : `no host binary at ${hostBinary}`;
const SAMPLE = "six-day-week-p6-8.2.xer";

const EXPORT_COMMANDS = [
  "import_project",
  "list_projects",
  "load_project",
  "get_lock_states",
  "lock_panel",
  "get_lock_snapshot",
  "open_export_dialog",
  "export_pptx",
];

// 25 entries, integer-like labels among them, in an order that parsing would change.
const LONG_SNAPSHOT =
  "{" +
  Array.from({ length: 25 }, (_, at) => {
    const label = at % 5 === 4 ? String(2000 + at) : `Figure ${String(at).padStart(2, "0")}`;
    return `${JSON.stringify(label)}:${JSON.stringify(`value ${at}`)}`;
  }).join(",") +
  "}";
const SHORT_SNAPSHOT = JSON.stringify({ "Top risk": "Crane <late>", Score: 240, Owner: null });

let host;
let browser;
let project = null;
let folders = [];

const unzipText = (file, member) => execFileSync("unzip", ["-p", file, member], { encoding: "utf8" });

async function importAndLock() {
  const imported = await importToHost(host, SAMPLE, readFileSync(path.join(xerDataDir(), SAMPLE)));
  for (const [panel, snapshot] of [
    [1, LONG_SNAPSHOT],
    [3, SHORT_SNAPSHOT],
  ]) {
    await invokeHost(host, "lock_panel", {
      project_id: imported.project_id,
      period_id: imported.period_id,
      panel_number: panel,
      snapshot_data: snapshot,
      scenario_visible: false,
    });
  }
  return imported;
}

async function openProject() {
  const page = await browser.context.newPage();
  const log = { errors: [], scripts: [] };
  page.on("console", (message) => {
    if (message.type() === "error") log.errors.push(message.text());
  });
  page.on("request", (request) => log.scripts.push(new URL(request.url()).pathname));
  // The host asks for the folder only while a page listens to its events.
  const listening = page.waitForResponse((response) => response.url().includes("/events"));
  await page.goto(host.url);
  await page.locator(".project-row", { hasText: project.project_name }).click();
  await page.locator(".header-export:enabled").waitFor();
  await listening;
  return { page, log };
}

async function exportInto(page, folder) {
  await page.locator(".header-export").click();
  const dialog = page.getByRole("dialog");
  await dialog.waitFor();
  await dialog.getByLabel("Folder on this machine").fill(folder);
  await dialog.getByRole("button", { name: "Choose" }).click();
  const toast = page.locator(".notification");
  await toast.waitFor({ timeout: 30000 });
  return toast;
}

describe("PowerPoint export inside the browser host", { skip: hostMissing || realExportsSkip() }, () => {
  before(async () => {
    host = await startHost();
    browser = await launchBrowser();
    await assertCommandsAnswered(host, EXPORT_COMMANDS);
    project = await importAndLock();
  });

  after(async () => {
    await browser?.close();
    await host?.close();
    for (const folder of folders) rmSync(folder, { recursive: true, force: true });
  });

  test("two locked panels become two slides in the chosen folder", async () => {
    const folder = tempDir("quorvelin-deck-");
    folders.push(folder);
    const { page, log } = await openProject();
    assert.ok(!log.scripts.some((name) => name.includes("pptxgen")), "the writer waits for the first export");

    const toast = await exportInto(page, folder);
    const [file] = readdirSync(folder);
    assert.match(file, /^quorvelin-[a-z0-9-]+\.pptx$/);
    assert.equal(await toast.textContent(), `Exported to ${path.join(folder, file)}`);
    assert.ok(!(await toast.evaluate((node) => node.classList.contains("error"))));
    assert.ok(log.scripts.some((name) => /\/assets\/pptxgen[^/]*\.js$/.test(name)));
    assert.equal(await page.locator(".header-export").textContent(), "Export");
    await shoot(page, "export-done");

    const deck = path.join(folder, file);
    const first = unzipText(deck, "ppt/slides/slide1.xml");
    const second = unzipText(deck, "ppt/slides/slide2.xml");
    assert.throws(() => unzipText(deck, "ppt/slides/slide3.xml"));
    assert.match(unzipText(deck, "docProps/core.xml"), /<dc:creator>Quorvelin<\/dc:creator>/);
    assert.ok(first.includes("When Will I Finish?"));
    assert.ok(second.includes("What Could Go Wrong?"));
    for (const slide of [first, second]) {
      assert.ok(slide.includes(project.project_name.replaceAll("&", "&amp;")));
      assert.ok(slide.includes(">Quorvelin<"));
    }

    // The first twenty entries in stored order: an integer-like label stays where it was put.
    assert.equal(first.match(/<a:tr /g).length, 20);
    const labels = [...first.matchAll(/<a:t>(Figure \d\d|20\d\d)<\/a:t>/g)].map((match) => match[1]);
    assert.deepEqual(labels.slice(0, 6), ["Figure 00", "Figure 01", "Figure 02", "Figure 03", "2004", "Figure 05"]);
    assert.equal(labels.length, 20);
    assert.equal(labels.at(-1), "2019");
    assert.ok(second.includes("Crane &lt;late&gt;"));
    assert.equal(second.match(/<a:tr /g).length, 3);
    await page.close();
  });

  test("a folder that does not exist ends in the failure toast with the reply's reason", async () => {
    const { page, log } = await openProject();
    const absent = path.join(tempDir("quorvelin-gone-"), "no-such-folder");
    folders.push(path.dirname(absent));
    const toast = await exportInto(page, absent);
    assert.equal(await toast.locator(".notification-text").textContent(), "Export failed. Check the console for details.");
    assert.equal(await toast.locator(".notification-reason").textContent(), "The export directory does not exist.");
    await shoot(page, "export-refused");
    assert.ok(await toast.evaluate((node) => node.classList.contains("error")));
    assert.ok(log.errors.some((text) => text.startsWith("[AppShell] Export failed:")), log.errors.join("\n"));
    assert.equal(existsSync(absent), false);
    await page.locator(".header-export:enabled").waitFor();
    await page.close();
  });
});
