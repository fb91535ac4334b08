// The chat aside inside the native browser host, on a project imported from a real export:
// what is sent, what is answered and stored, and that message text is never read as markup.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import {
  coveredBy,
  hostBinary,
  importToHost,
  invokeHost,
  launchBrowser,
  assertCommandsAnswered,
  realExportsSkip,
  shoot,
  startHost,
  xerDataDir,
} from "./support.js";

const hostMissing = existsSync(hostBinary) ? false : `no host binary at ${hostBinary}`;
// Its second project's task codes carry capital letters, which the classifier's hint does not.
const SAMPLE = "two-projects-p6-23.12.xer";
const SAMPLE_PROJECT_INDEX = 1;

const CONVERSATION_COMMANDS = [
  "import_project",
  "list_projects",
  "load_project",
  "get_lock_states",
  "classify_message",
  "save_chat_message",
  "get_chat_history",
];

let host;
let browser;
let imported = null;

async function importSample() {
  imported ??= importToHost(host, SAMPLE, readFileSync(path.join(xerDataDir(), SAMPLE)), { projectIndex: SAMPLE_PROJECT_INDEX });
  return imported;
}

// Opens the imported project from Recent Projects and slides the aside in.
async function openChat() {
  const { project_name: name } = await importSample();
  const page = await browser.context.newPage();
  const warnings = [];
  page.on("console", (message) => {
    if (message.type() === "warning") warnings.push(message.text());
  });
  page.on("dialog", (dialog) => {
    warnings.push(`dialog: ${dialog.message()}`);
    dialog.dismiss();
  });
  await page.goto(host.url);
  await page.locator(".project-row", { hasText: name }).click();
  await page.locator(".app-frame").waitFor();
  await page.getByRole("button", { name: "Toggle AI chat" }).click();
  await page.locator(".chat-panel.chat-open").waitFor();
  return { page, warnings };
}

const bodies = (page) => page.locator(".chat-messages .chat-msg__body").allTextContents();

async function send(page, text) {
  await page.locator(".chat-input").fill(text);
  await page.locator(".chat-input").press("Enter");
}

// Waits until the host holds `count` messages of the panel, so a reload sees all of them.
async function storedMessages(projectId, panel, count) {
  for (;;) {
    const { messages } = await invokeHost(host, "get_chat_history", { project_id: projectId, panel_number: panel });
    if (messages.length >= count) return messages;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe("chat inside the browser host", { skip: hostMissing || realExportsSkip() }, () => {
  before(async () => {
    host = await startHost();
    browser = await launchBrowser();
    await assertCommandsAnswered(host, [...CONVERSATION_COMMANDS, "run_engine"]);
  });

  after(async () => {
    await browser?.close();
    await host?.close();
  });

  test("the open aside holds the keyboard and the chat button clear of it", async () => {
    const { project_name: name } = await importSample();
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 720 });
    await page.goto(host.url);
    await page.locator(".project-row", { hasText: name }).click();
    await page.locator(".app-frame").waitFor();
    const fab = page.getByRole("button", { name: "Toggle AI chat" });
    await fab.focus();
    await page.keyboard.press("Enter");
    await page.locator(".chat-panel.chat-open").waitFor();
    await page.waitForFunction(() => document.querySelector(".chat-panel").getBoundingClientRect().right <= window.innerWidth);
    assert.ok(await page.locator(".chat-input").evaluate((input) => input === document.activeElement));
    assert.deepEqual(await coveredBy(page, ".chat-fab", ".chat-panel, .chat-input, .chat-send"), []);
    await page.keyboard.type("typed at once");
    assert.equal(await page.locator(".chat-input").inputValue(), "typed at once");
    await shoot(page, "chat-open-1280x720");
    // Tab and Shift+Tab go round the aside's three controls and never leave it.
    const stops = [];
    for (const key of ["Tab", "Tab", "Tab", "Shift+Tab"]) {
      await page.keyboard.press(key);
      stops.push(
        await page.evaluate(() => {
          const focused = document.activeElement;
          if (!focused.closest(".chat-panel")) return "outside";
          return ["chat-input", "chat-send", "chat-close"].find((name) => focused.classList.contains(name));
        }),
      );
    }
    assert.deepEqual(stops, ["chat-send", "chat-close", "chat-input", "chat-close"]);
    await page.keyboard.press("Escape");
    await page.locator(".chat-panel:not(.chat-open)").waitFor();
    assert.ok(await fab.evaluate((button) => button === document.activeElement));
    assert.equal(await page.locator(".chat-input").inputValue(), "typed at once");
    await page.close();
  });

  test("messages are sent trimmed, acknowledged, stored and shown as text", async () => {
    const { project_id: projectId } = await importSample();
    const { page, warnings } = await openChat();
    assert.equal(await page.locator(".chat-context span").textContent(), "Panel 1: Finish Date");
    assert.equal(
      await page.locator(".chat-empty").textContent(),
      "No messages yet. Ask a question about this panel.",
    );

    await send(page, "  hello  ");
    await page.locator(".chat-msg--user").waitFor();
    assert.equal(await page.locator(".chat-input").inputValue(), "");
    assert.deepEqual(await bodies(page), ["hello"]);
    assert.match(await page.locator(".chat-msg--user .chat-msg__meta").textContent(), /^You · \d\d:\d\d$/);
    assert.equal(await page.locator(".chat-empty").count(), 0);

    await page.locator(".chat-input").fill("   ");
    await page.locator(".chat-send").click();
    assert.equal(await page.locator(".chat-input").inputValue(), "   ");
    await page.locator(".chat-input").fill("not yet");
    await page.locator(".chat-input").press("Shift+Enter");
    assert.equal(await page.locator(".chat-input").inputValue(), "not yet");
    assert.deepEqual(await bodies(page), ["hello"]);

    await page.locator(".chat-input").fill("export the deck");
    await page.locator(".chat-send").click();
    const running = page.locator(".chat-msg--assistant", { hasText: "Running: export_pptx" });
    await running.waitFor();
    assert.match(await running.locator(".chat-msg__meta").textContent(), /^Quorvelin · \d\d:\d\d$/);

    const markup = "<img src=x onerror=alert(1)>";
    await send(page, markup);
    await page.locator(".chat-msg--user", { hasText: markup }).waitFor();
    assert.equal(await page.locator(".chat-messages img").count(), 0);
    await shoot(page, "chat-conversation");

    const stored = await storedMessages(projectId, 1, 4);
    assert.deepEqual(
      stored.map(({ role, content, classification }) => [role, content, classification]),
      [
        ["user", "hello", "unknown"],
        ["user", "export the deck", "command"],
        ["assistant", "Running: export_pptx", null],
        ["user", markup, "unknown"],
      ],
    );

    // Another panel has its own conversation; coming back loads the stored one.
    await page.locator(".header-tab", { hasText: "What Could Go Wrong?" }).click();
    assert.equal(await page.locator(".chat-context span").textContent(), "Panel 3: Risks");
    await page.locator(".chat-empty").waitFor();
    await page.locator(".header-tab", { hasText: "When Will I Finish?" }).click();
    await page.locator(".chat-msg__body", { hasText: markup }).waitFor();
    assert.deepEqual(await bodies(page), stored.map(({ content }) => content));
    assert.equal(await page.locator(".chat-messages img").count(), 0);
    assert.ok(!warnings.some((text) => text.startsWith("dialog:")), warnings.join("\n"));
    await page.close();
  });

  test("a what-if on an upper-case task code answers with the moved completion date", async () => {
    const { project_id: projectId, period_id: periodId } = await importSample();
    const run = (engine, parameters) =>
      invokeHost(host, "run_engine", {
        project_id: projectId,
        period_id: periodId,
        engine_name: engine,
        parameters: parameters ? JSON.stringify(parameters) : null,
      });
    const whatIf = (code) =>
      run("what_if", {
        scenario: {
          name: "direct",
          description: null,
          base_period_id: periodId,
          modifications: [
            {
              id: "m1",
              modification_type: { AdjustDuration: { delta_hours: 40 } },
              target: { ByTaskCode: { task_code: code } },
              description: `${code} slips 5 days`,
            },
          ],
          scenario_type: "Single",
        },
      }).then(
        ({ result }) => result.delta.summary,
        (error) => {
          if (error.body?.code === "ANALYSIS_TYPE_UNSUPPORTED") throw error;
          return null;
        },
      );
    // An activity late on the critical path, with a capital in its code, whose slip moves
    // the finish (a finished one cannot slip).
    const { result: cpm } = await run("critical_path");
    const candidates = cpm.critical_path
      .map(({ task_code: code }) => code)
      .filter((code) => /[A-Z]/.test(code))
      .reverse();
    let code = null;
    let summary = null;
    for (const candidate of candidates.slice(0, 10)) {
      summary = await whatIf(candidate);
      if (summary && summary.modified_completion_date !== summary.base_completion_date) {
        code = candidate;
        break;
      }
    }
    assert.ok(code, `no critical activity of the sample moves the finish: ${candidates.slice(0, 10)}`);

    const { page } = await openChat();
    await send(page, `What if ${code} slips 5 days`);
    const answer = page.locator(".chat-msg--assistant", { hasText: "the projected completion date moves" });
    await answer.waitFor({ timeout: 30000 });
    const days = Math.abs(Math.round(summary.completion_date_delta_days));
    const direction = summary.completion_date_delta_days > 0 ? "later" : "earlier";
    assert.equal(
      await answer.locator(".chat-msg__body").textContent(),
      `If "${code}" slips 5 days, the projected completion date moves ${days} days ${direction} ` +
        `(${summary.modified_completion_date}).`,
    );
    const all = await bodies(page);
    // The progress line names the activity as the answer does, not as the hint was typed.
    assert.ok(all.includes(`Running what-if: "${code}" +5 days\u2026`), all.join("\n"));
    await shoot(page, "chat-what-if");
    await page.close();
  });

  test("a what-if on a completed activity answers with the engine's reason", async () => {
    const { project_id: projectId, period_id: periodId } = await importSample();
    const { result } = await invokeHost(host, "run_engine", {
      project_id: projectId,
      period_id: periodId,
      engine_name: "critical_path",
      parameters: null,
    });
    const done = result.cpm_output.scheduled_activities.find(
      ({ status, task_code: code }) => status === "Complete" && /^[A-Z]+\d+$/.test(code),
    );
    assert.ok(done, "the sample has a completed activity with a plain code");
    const { page } = await openChat();
    await send(page, `What if ${done.task_code.toLowerCase()} slips 3 days`);
    const answer = page.locator(".chat-msg--assistant", { hasText: "Could not run what-if scenario." });
    await answer.waitFor({ timeout: 30000 });
    assert.equal(
      await answer.locator(".chat-msg__body").textContent(),
      `Could not run what-if scenario. Cannot modify duration of completed activity '${done.task_name}' (${done.task_code}).`,
    );
    const all = await bodies(page);
    assert.ok(all.includes(`Running what-if: "${done.task_code}" +3 days\u2026`), all.join("\n"));
    await shoot(page, "chat-what-if-completed");
    await page.close();
  });
});
