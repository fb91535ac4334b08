// The application frame inside the native browser host at the smallest window the page
// supports and at a common larger one: every panel's footer, the chat input and the chat
// button lie wholly inside the window, and the chat button draws its own icon.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { hostBinary, importToHost, launchBrowser, PANELS, realExportsSkip, shoot, startHost, xerDataDir } from "./support.js";

const SAMPLE = "six-day-week-p6-8.2.xer";
const skip = existsSync(hostBinary) ? realExportsSkip() : `no host binary at ${hostBinary}`;

// The part of the element's box that lies outside the window, in pixels on each side.
const overflow = (page, selector) =>
  page.locator(selector).first().evaluate((element) => {
    const box = element.getBoundingClientRect();
    return {
      top: Math.max(0, -box.top),
      left: Math.max(0, -box.left),
      bottom: Math.max(0, box.bottom - window.innerHeight),
      right: Math.max(0, box.right - window.innerWidth),
    };
  });

const NONE = { top: 0, left: 0, bottom: 0, right: 0 };

describe("the frame in small and large windows", { skip }, () => {
  let host;
  let browser;
  let projectName;

  before(async () => {
    host = await startHost();
    browser = await launchBrowser();
    ({ project_name: projectName } = await importToHost(host, SAMPLE, readFileSync(path.join(xerDataDir(), SAMPLE))));
  });

  after(async () => {
    await browser?.close();
    await host?.close();
  });

  for (const [width, height] of [[1280, 720], [1440, 900]]) {
    test(`at ${width}x${height} every panel's footer, the chat input and the chat button show`, async () => {
      const page = await browser.context.newPage();
      await page.setViewportSize({ width, height });
      await page.goto(host.url);
      await page.locator(".project-row", { hasText: projectName }).click();
      await page.locator(".app-frame").waitFor();
      assert.deepEqual(await overflow(page, ".app-frame"), NONE);
      for (const [index, title] of PANELS.entries()) {
        await page.locator(".header-tab", { hasText: title }).click();
        // The cost panel has no footer until it has cost figures.
        if (index < 4) {
          await page.locator(".zone-attrib").waitFor();
          assert.deepEqual(await overflow(page, ".zone-attrib"), NONE, title);
        }
      }
      await page.getByRole("button", { name: "Toggle AI chat" }).click();
      await page.locator(".chat-panel.chat-open").waitFor();
      await page.waitForFunction(() => document.querySelector(".chat-panel").getBoundingClientRect().right <= window.innerWidth);
      for (const selector of [".chat-input", ".chat-send", ".chat-fab"]) {
        assert.deepEqual(await overflow(page, selector), NONE, selector);
      }
      await shoot(page, `frame-${width}x${height}`);
      await page.close();
    });
  }

  test("the chat button draws its icon instead of relying on an emoji font", async () => {
    const page = await browser.context.newPage();
    await page.goto(host.url);
    await page.locator(".project-row", { hasText: projectName }).click();
    const fab = page.getByRole("button", { name: "Toggle AI chat" });
    assert.equal(await fab.evaluate((button) => button.textContent.trim()), "");
    const icon = await fab.locator("svg").boundingBox();
    assert.ok(icon && icon.width >= 16 && icon.height >= 16, JSON.stringify(icon));
    await page.close();
  });
});
