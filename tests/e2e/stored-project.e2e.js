// What the page says about the stored project an export or an open page belongs to, inside the
// native browser host: an export older than the project's latest period is named so on its
// validation card, before the import; a project deleted from a second page sends the first back
// to the upload screen in words, never with the database's own failure text.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { withDataDate } from "./xer-edit.js";
import {
  browserWithHostPerTest,
  dropExport,
  hostAndExportsSkip,
  importToHost,
  invokeHost,
  openHostPage,
  realExportText,
  shoot,
} from "./support.js";

const SAMPLE = "six-day-week-p6-8.2.xer";
const skip = hostAndExportsSkip();
const TIMEOUT = 60000;

const sampleText = () => realExportText(SAMPLE);
const RAW_DATABASE_TEXT = /FOREIGN KEY|constraint|Insert action failed|database error/i;

describe("the stored project behind the page", { skip, timeout: 6 * TIMEOUT }, () => {
  const session = browserWithHostPerTest();
  const openPage = () => openHostPage(session, { width: 1280, height: 720 });

  test("an export older than the stored latest period says so on its card, and still opens", async () => {
    await importToHost(session.host, "tower-later.xer", Buffer.from(withDataDate(sampleText(), 30), "latin1"));
    const page = await openPage();
    await dropExport(page, "tower-earlier.xer", sampleText(), TIMEOUT);
    const older = page.locator(".validation-older");
    assert.equal(
      await older.textContent(),
      "The data date of this export, 2013-08-03, is not later than 2013-09-02, that of the latest period stored for this project: the import will add an older period.",
    );
    await shoot(page, "older-export-card");
    await page.getByRole("button", { name: "Open Project" }).click();
    await page.locator(".app-frame").waitFor({ timeout: TIMEOUT });
    // The header names the imported period; Panel 1's trend is read as of it, the earliest by
    // data date, so there is no earlier period to slip from and one point to draw.
    assert.match(await page.locator(".header-data-date").textContent(), /2013-08-03/);
    await page.locator(".finding-headline", { hasText: /Critical path|Schedule data loaded/ }).waitFor({ timeout: TIMEOUT });
    // The dot of the trend's last point is drawn once the trend has answered.
    await page.locator(".date-trend circle").waitFor({ timeout: TIMEOUT });
    assert.equal(await page.locator(".date-trend polyline").count(), 0, "one point, no line");
    assert.equal((await page.locator('[data-figure="slippage"] .metric-item-value').textContent()).trim(), "\u2014");
    await page.locator(".narrative-bullet", { hasText: "No stored period is dated before this one." }).waitFor();
    await shoot(page, "older-export-panel-1");
    await page.close();
  });

  test("a later export of a stored project and a new project's export say nothing of periods", async () => {
    await importToHost(session.host, "tower.xer", Buffer.from(sampleText(), "latin1"));
    const page = await openPage();
    await dropExport(page, "tower-later.xer", withDataDate(sampleText(), 30), TIMEOUT);
    assert.equal(await page.locator(".validation-older").count(), 0);
    await page.getByRole("button", { name: "Cancel" }).click();
    await invokeHost(session.host, "delete_project", { project_id: (await invokeHost(session.host, "list_projects")).projects[0].id });
    await dropExport(page, "tower-earlier.xer", withDataDate(sampleText(), -30), TIMEOUT);
    assert.equal(await page.locator(".validation-older").count(), 0);
    await page.close();
  });

  // Opens the stored project in a new page and answers the page.
  async function openStored() {
    const page = await openPage();
    await page.locator(".project-row").first().click();
    await page.locator(".app-frame").waitFor();
    await page.locator(".finding-headline", { hasText: /Critical path|Schedule data loaded/ }).waitFor({ timeout: TIMEOUT });
    return page;
  }

  // Deletes the only stored project from a second page's recent list.
  async function deleteInSecondPage() {
    const other = await openPage();
    await other.locator(".project-row .btn-delete").first().click();
    await other.getByRole("alertdialog").locator(".btn-danger").click();
    await other.locator(".project-row").first().waitFor({ state: "detached" });
    await other.close();
  }

  async function assertBackOnUploadScreen(page, name) {
    const notice = page.locator(".upload-notice");
    await notice.waitFor({ timeout: TIMEOUT });
    assert.equal(await notice.textContent(), `The project \u201C${name}\u201D is no longer stored: it was deleted, perhaps in another window.`);
    assert.equal(await page.locator(".app-frame").count(), 0);
    assert.equal(await page.locator(".drop-zone").count(), 1);
    assert.doesNotMatch(await page.locator("body").innerText(), RAW_DATABASE_TEXT);
  }

  test("adding an action to a project deleted in a second page returns to the upload screen in words", async () => {
    const { project_name: name } = await importToHost(session.host, "tower.xer", Buffer.from(sampleText(), "latin1"));
    const page = await openStored();
    await page.getByRole("button", { name: "What Should I Do?" }).click();
    await page.locator(".zone-headline", { hasText: "Action register loaded." }).waitFor();
    await deleteInSecondPage();
    // What the page shows at any moment from here on, so a failure text shown only briefly counts.
    await page.evaluate(() => {
      window.textsSeen = [];
      new MutationObserver(() => window.textsSeen.push(document.body.innerText)).observe(document.body, {
        subtree: true,
        childList: true,
        characterData: true,
      });
    });
    await page.getByRole("button", { name: "+ Add action" }).click();
    await page.getByLabel("Action description").fill("Confirm the crane booking");
    await page.getByRole("button", { name: "Save" }).click();
    await assertBackOnUploadScreen(page, name);
    for (const text of await page.evaluate(() => window.textsSeen)) assert.doesNotMatch(text, RAW_DATABASE_TEXT);
    await shoot(page, "gone-after-action");
    await page.close();
  });

  test("a page that comes back to the front finds its project gone and says so", async () => {
    const { project_name: name } = await importToHost(session.host, "tower.xer", Buffer.from(sampleText(), "latin1"));
    const page = await openStored();
    await deleteInSecondPage();
    await page.bringToFront();
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await assertBackOnUploadScreen(page, name);
    assert.equal(await page.locator(".project-row").count(), 0, "the recent list is read again");
    await page.close();
  });

  test("a page whose project is still stored stays on it when it comes back to the front", async () => {
    await importToHost(session.host, "tower.xer", Buffer.from(sampleText(), "latin1"));
    const page = await openStored();
    const listed = page.waitForResponse((response) => response.url().includes("/ipc/list_projects"));
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await listed;
    assert.equal(await page.locator(".app-frame").count(), 1);
    assert.equal(await page.locator(".upload-notice").count(), 0);
    await page.close();
  });
});
