// The page's side of the browser host's protocol, against a stand-in host: dropped files are
// uploaded and handed on as host paths, and the host's choice requests are answered.

import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { dropFile, launchBrowser, startFakeHost, startFileChoice } from "./support.js";

let host;
let browser;

before(async () => {
  host = await startFakeHost({
    list_projects: { request_id: "r", projects: [] },
    validate_xer: ({ request }) => ({
      request_id: "r",
      is_valid: true,
      projects: [
        {
          project_name: `checked ${request.file_path}`,
          activity_count: 1200,
          data_date: null,
          has_baseline: true,
          calendar_count: 3,
          relationship_count: 4000,
        },
      ],
      warnings: [],
    }),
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
  await page.locator(".drop-zone").waitFor();
  await host.until(() => host.seen.connections > connected);
  return page;
}

test("a dropped file is uploaded and validated by the path the host gave it", async () => {
  const page = await openPage();
  await dropFile(page, ".drop-zone", "tower.xer", "ERMHDR\t8.2\n");
  await page.locator(".validation-card").waitFor();
  assert.deepEqual(host.seen.uploads.at(-1), { name: "tower.xer", bytes: 11 });
  const validation = host.seen.invocations.find(({ command }) => command === "validate_xer");
  assert.deepEqual(validation.args, {
    request: { file_path: "/private/uploads/tower.xer", file_name: "tower.xer" },
  });
  assert.equal(
    await page.locator(".validation-card .project-name").textContent(),
    "checked /private/uploads/tower.xer",
  );
  const values = await page.locator(".validation-metric-value").allTextContents();
  assert.deepEqual(values, ["1,200", "Unknown", "Yes", "3", "4,000", "\u2014"]);
  await page.close();
});

test("a folder choice asks for a path prefilled with the host's default", async () => {
  const page = await openPage();
  await host.emit("choose", {
    id: "c1",
    kind: "folder",
    title: "Choose export folder",
    filters: [],
    default_path: "/home/pat/Documents",
  });
  const dialog = page.getByRole("dialog", { name: "Choose export folder" });
  await dialog.waitFor();
  const field = dialog.getByLabel("Folder on this machine");
  assert.equal(await field.inputValue(), "/home/pat/Documents");
  await field.fill("/home/pat/Decks");
  await dialog.getByRole("button", { name: "Choose" }).click();
  await host.until(() => host.seen.choices.some(({ id }) => id === "c1"));
  assert.deepEqual(host.seen.choices.find(({ id }) => id === "c1"), { id: "c1", path: "/home/pat/Decks" });

  await host.emit("choose", { id: "c2", kind: "folder", title: "", filters: [], default_path: "/x" });
  await page.getByRole("dialog", { name: "Choose a folder" }).getByRole("button", { name: "Cancel" }).click();
  await host.until(() => host.seen.choices.some(({ id }) => id === "c2"));
  assert.deepEqual(host.seen.choices.find(({ id }) => id === "c2"), { id: "c2", path: null });
  await page.close();
});

test("a file choice uploads the picked file and answers with its host path", async () => {
  const page = await openPage();
  // The picker opens only shortly after a click, as after a click on the drop zone. The click
  // also lets the browser take up the test's hold on file choosers first.
  const chooser = page.waitForEvent("filechooser");
  await page.locator(".lockup").click();
  await host.emit("choose", {
    id: "c3",
    kind: "file",
    title: "Open XER file",
    filters: [{ name: "XER", extensions: ["xer"] }],
  });
  await page.getByRole("dialog", { name: "Open XER file" }).waitFor();
  assert.equal(await page.locator(".host-file-input").getAttribute("accept"), ".xer");
  await (await chooser).setFiles({ name: "picked.xer", mimeType: "text/plain", buffer: Buffer.from("ERMHDR") });
  await host.until(() => host.seen.choices.some(({ id }) => id === "c3"));
  assert.deepEqual(host.seen.choices.find(({ id }) => id === "c3"), {
    id: "c3",
    path: "/private/uploads/picked.xer",
  });
  await page.getByRole("dialog").waitFor({ state: "detached" });

  // Long after the click the dialog still takes the choice, through its Browse. The test's own
  // calls into the page count as a user's activation, so the picker may open by itself as well:
  // it is held from before the choice, since one opened unheld would be cancelled at once.
  await page.waitForTimeout(5500);
  const later = await startFileChoice(page, () =>
    host.emit("choose", { id: "c4", kind: "file", title: "Open XER file", filters: [] }),
  );
  await later.pick([]);
  await host.until(() => host.seen.choices.some(({ id }) => id === "c4"));
  assert.deepEqual(host.seen.choices.find(({ id }) => id === "c4"), { id: "c4", path: null });
  await page.close();
});

test("a choice the host withdraws closes its dialog unanswered", async () => {
  const page = await openPage();
  await host.emit("choose", { id: "c5", kind: "folder", title: "Withdrawn", filters: [], default_path: "/x" });
  const dialog = page.getByRole("dialog", { name: "Withdrawn" });
  await dialog.waitFor();
  await host.emit("choice-withdrawn", { id: "c4" });
  await page.waitForTimeout(500);
  assert.equal(await dialog.count(), 1, "another choice's withdrawal leaves it open");
  await host.emit("choice-withdrawn", { id: "c5" });
  await dialog.waitFor({ state: "detached" });

  // The next choice is answered as usual, and the withdrawn one never was.
  await host.emit("choose", { id: "c6", kind: "folder", title: "", filters: [], default_path: "/y" });
  await page.getByRole("dialog", { name: "Choose a folder" }).getByRole("button", { name: "Cancel" }).click();
  await host.until(() => host.seen.choices.some(({ id }) => id === "c6"));
  assert.equal(host.seen.choices.some(({ id }) => id === "c5"), false);
  await page.close();
});
