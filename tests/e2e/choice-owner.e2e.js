// A file choice belongs to the page that asked it, against the native browser host: with two
// tabs open it shows only in the tab whose drop zone was clicked; a reload there withdraws it
// (the other tab never gets it), and the next choice of the reloaded tab brings its file's card.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { browserWithOneHost, hostBinary, openHostPage, realExportsSkip, startFileChoice, xerDataDir } from "./support.js";

const hostMissing = existsSync(hostBinary) ? false : `no host binary at ${hostBinary}`;
const SAMPLE = "six-day-week-p6-8.2.xer";
const DROP_ZONE = "Drop XER file here or click to browse";

// Clicks the drop zone; the choice it starts answers nothing until it is picked.
const startChoice = (page) => startFileChoice(page, () => page.getByRole("button", { name: DROP_ZONE }).click());

// Gives the host time to have sent anything it was going to, then tells whether a choice dialog
// is shown.
async function showsAChoice(page) {
  await page.waitForTimeout(1000);
  return (await page.getByRole("dialog").count()) > 0;
}

describe("a choice and the page that asked it", { skip: hostMissing || realExportsSkip() }, () => {
  const session = browserWithOneHost();
  const openListeningPage = () => openHostPage(session);

  test("shown only in the asking tab, withdrawn by its reload, and the next one works", async () => {
    const asking = await openListeningPage();
    const other = await openListeningPage();

    await startChoice(asking);
    assert.equal(await showsAChoice(other), false, "the other tab shows the choice");

    const listening = asking.waitForResponse((response) => response.url().includes("/events"));
    await asking.reload();
    await asking.locator(".drop-zone").waitFor();
    await listening;
    assert.equal(await showsAChoice(asking), false, "the reloaded tab shows the old choice");
    assert.equal(await showsAChoice(other), false, "the old choice moved to the other tab");

    const choice = await startChoice(asking);
    await choice.pick(path.join(xerDataDir(), SAMPLE));
    await asking.locator(".validation-card").waitFor({ timeout: 20000 });
    assert.notEqual((await asking.locator(".validation-card .project-name").textContent()).trim(), "");
    assert.equal(await showsAChoice(other), false);
    await asking.close();
    await other.close();
  });
});
