// The import's warnings inside the native browser host at the smallest window (1280 x 720): with
// none, a real export's five and an edited export's many, no panel is drawn over or under its
// footer, and every warning can be read whole once the list is open, by mouse or by keyboard.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { withDataDate, withMoreWarnings } from "./xer-edit.js";
import {
  browserWithHostPerTest,
  dropExport,
  hostAndExportsSkip,
  importToHost,
  openHostPage,
  openValidatedExport,
  PANELS,
  realExportText,
  shoot,
} from "./support.js";

const SAMPLE = "six-day-week-p6-8.2.xer";
const skip = hostAndExportsSkip();
const TIMEOUT = 120000;

const sampleText = () => realExportText(SAMPLE);

// What of the shown panel lies over or under its footer, or past the frame's bottom edge; the
// footer's own box and the boxes that hold it do not count.
const overFooter = (page) =>
  page.evaluate(() => {
    const footer = document.querySelector(".panel-area .zone-attrib");
    if (!footer) return ["no footer"];
    const line = footer.getBoundingClientRect();
    const frame = document.querySelector(".app-frame").getBoundingClientRect();
    const found = [];
    if (line.bottom > frame.bottom || line.height === 0) found.push(`footer at ${line.top}-${line.bottom}`);
    const strip = document.querySelector(".import-warnings");
    for (const element of [...document.querySelectorAll(".panel-area .panel-content *"), strip]) {
      if (!element || element === footer || footer.contains(element) || element.contains(footer)) continue;
      const box = element.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      const overlaps = box.left < line.right && line.left < box.right && box.top < line.bottom && line.top < box.bottom;
      if (overlaps || box.top >= line.bottom) {
        found.push(`${element.tagName}.${element.className?.baseVal ?? element.className} ${box.top}-${box.bottom}`);
      }
    }
    return found;
  });

// The warnings of the open list that cannot be read whole once scrolled to, and whether a list
// that scrolls draws its scroll bar.
const unreadable = (page) =>
  page.evaluate(() => {
    const list = document.querySelector(".import-warnings-list");
    const frame = document.querySelector(".app-frame").getBoundingClientRect();
    const found = [];
    if (list.scrollHeight > list.clientHeight && list.offsetWidth - list.clientWidth <= 0) found.push("hidden scroll bar");
    for (const item of list.querySelectorAll(".import-warning")) {
      item.scrollIntoView({ block: "nearest" });
      const view = list.getBoundingClientRect();
      const box = item.getBoundingClientRect();
      const whole = box.top >= view.top && box.bottom <= view.bottom && box.bottom <= frame.bottom;
      const unclipped = item.scrollWidth <= item.clientWidth;
      if (!whole || !unclipped) found.push(item.textContent);
    }
    list.scrollTop = 0;
    return found;
  });

describe("import warnings at 1280 x 720", { skip, timeout: 10 * TIMEOUT }, () => {
  const session = browserWithHostPerTest();
  const openPage = () => openHostPage(session, { width: 1280, height: 720 });

  // Drops the export on the upload screen, opens it and answers the import's warnings.
  async function importInPage(page, name, text) {
    await dropExport(page, name, text, TIMEOUT);
    return openValidatedExport(page, TIMEOUT);
  }

  // Every panel, loaded, with nothing over or under its footer; `name` for the screenshots.
  async function assertFootersClear(page, name) {
    for (const [index, title] of PANELS.entries()) {
      await page.locator(".header-tab", { hasText: title }).click();
      await page.locator(".panel-area .panel-root").waitFor();
      await page.waitForFunction(() => !/Loading/.test(document.querySelector(".panel-area").textContent), null, { timeout: TIMEOUT });
      // The cost panel without cost data shows only its empty state, without a footer.
      const hasFooter = (await page.locator(".panel-area .zone-attrib").count()) > 0;
      assert.equal(hasFooter, index < 4, title);
      if (hasFooter) assert.deepEqual(await overFooter(page), [], `${title} (${name})`);
      if (index < 2) await shoot(page, `panel-${index + 1}-${name}`);
    }
    await page.locator(".header-tab", { hasText: PANELS[0] }).click();
  }

  async function assertAllReadable(page, warnings) {
    const toggle = page.getByRole("button", { name: `${warnings.length} import warnings` });
    await toggle.click();
    const list = page.getByRole("dialog", { name: `${warnings.length} import warnings` });
    await list.waitFor();
    assert.deepEqual(await list.locator(".import-warning").allTextContents(), warnings);
    assert.deepEqual(await unreadable(page), []);
    await toggle.click();
    await list.waitFor({ state: "detached" });
  }

  test("no warnings: an opened project shows no strip and every footer is clear", async () => {
    await importToHost(session.host, "tower.xer", Buffer.from(sampleText(), "latin1"));
    const page = await openPage();
    await page.locator(".project-row").first().click();
    await page.locator(".app-frame").waitFor();
    assert.equal(await page.locator(".import-warnings").count(), 0);
    await assertFootersClear(page, "no-warnings");
    await page.close();
  });

  test("a real export's five warnings take no panel's room and read whole", async () => {
    // The same export again: its four warnings and the one of a period not later than the stored.
    await importToHost(session.host, "tower.xer", Buffer.from(sampleText(), "latin1"));
    const page = await openPage();
    const warnings = await importInPage(page, "tower.xer", sampleText());
    assert.equal(warnings.length, 5, warnings.join("\n"));
    await assertFootersClear(page, "five-warnings");
    await assertAllReadable(page, warnings);
    await page.close();
  });

  test("many warnings of an edited older export: the list lies over the panel and reads whole", async () => {
    await importToHost(session.host, "tower-later.xer", Buffer.from(withDataDate(sampleText(), 30), "latin1"));
    const page = await openPage();
    const warnings = await importInPage(page, "tower-earlier.xer", withMoreWarnings(sampleText()));
    assert.ok(warnings.length >= 7, warnings.join("\n"));
    await assertFootersClear(page, "many-warnings");
    await assertAllReadable(page, warnings);
    // Open, it lies over the panel; the footer stays where it was.
    await page.getByRole("button", { name: `${warnings.length} import warnings` }).click();
    await shoot(page, "many-warnings-open");
    const popover = await page.locator(".import-warnings-popover").boundingBox();
    const frame = await page.locator(".app-frame").boundingBox();
    assert.ok(popover.y + popover.height <= frame.y + frame.height, "the list ends inside the frame");
    // A click outside closes it.
    await page.mouse.click(frame.x + frame.width - 300, frame.y + frame.height - 150);
    await page.locator(".import-warnings-popover").waitFor({ state: "detached" });
    await page.close();
  });

  test("by keyboard: the list takes the focus, keeps Tab inside, and Escape gives it back", async () => {
    const page = await openPage();
    const warnings = await importInPage(page, "tower.xer", sampleText());
    const toggle = page.getByRole("button", { name: `${warnings.length} import warnings` });
    await toggle.focus();
    await page.keyboard.press("Enter");
    const list = page.getByRole("dialog", { name: `${warnings.length} import warnings` });
    await list.waitFor();
    const focusedClass = () => page.evaluate(() => document.activeElement?.className ?? "");
    assert.match(await focusedClass(), /import-warnings-list/);
    const visited = new Set();
    for (let i = 0; i < 4; i += 1) {
      await page.keyboard.press("Tab");
      assert.ok(await page.evaluate(() => Boolean(document.activeElement?.closest(".import-warnings-popover"))), `Tab ${i + 1} stays inside`);
      visited.add(await focusedClass());
    }
    assert.equal(visited.size, 2, [...visited].join(", "));
    await page.keyboard.press("Escape");
    await list.waitFor({ state: "detached" });
    assert.equal(await toggle.evaluate((element) => element === document.activeElement), true);
    assert.equal(await toggle.getAttribute("aria-expanded"), "false");
    await page.keyboard.press("Enter");
    await list.waitFor();
    await list.getByRole("button", { name: "Close" }).press("Enter");
    await list.waitFor({ state: "detached" });
    await page.close();
  });
});
