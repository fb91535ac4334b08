// A generated project's life through a browser host of the build and the page (Debian's
// Chromium): five periods of about 90,000 activities each (generated exports of 88,000 to
// 91,900 activities) are imported one after another into one project, each followed by Open
// Project's load_project and Panel 1, then the project is deleted. A small command
// (get_preferences) is sent every ~10 ms from start to end, and its longest wait is reported
// for each phase. Prints one JSON line per measurement:
// - per import: its ms, the host's RSS after it, the wait of the load_project sent at its
//   answer, and the longest small-command wait in the 3 s after its answer;
// - per import: Panel 1's first open (ms until its last command answered, and until its
//   headline shows), the longest small-command wait while trending ran, Panel 1's re-open in a
//   fresh page beside the ms the page takes to fetch and parse the same replies again (all at
//   once, as a panel sends them), and Panel 2 after Panel 1;
// - the delete: its ms, the longest small-command wait until the sweep after it has finished
//   (the log emptied and the file no longer shrinking), the sweep's ms, and RSS after it.
// The goals: RSS <= 1.5 GB after five imports and <= 600 MB after the delete; every small
// command waits < 100 ms; Panel 1's first open < 1.2 s, its re-open within 1.2x of receiving
// and parsing its replies, Panel 2 after Panel 1 < 0.3 s.
//
//   node bench/life.js [ACTIVITIES]   (scripts/bench life; QUORVELIN_BUILD_DIR names the build)
//
// ACTIVITIES (default 91,900) scales the five periods so that the last has that many.

import { execFileSync } from "node:child_process";
import { rmSync, statSync } from "node:fs";
import path from "node:path";
import { invokeHost, launchBrowser, startHost, tempDir, xerGenerator } from "../tests/e2e/support.js";
import { databaseBytes, isCommand, openFirstProject, pollCommand, rssBytes, STEP_TIMEOUT_MS, waitForSweep, watchCommands } from "./support/page_watch.js";

const largest = Number(process.argv[2] ?? 91900);
const ACTIVITY_COUNTS = [88000, 89000, 90000, 91000, 91900].map((n) => Math.round((n * largest) / 91900));
const POLL_EVERY_MS = 10;
const AFTER_IMPORT_MS = 3000;

const print = (fields) => console.log(JSON.stringify({ benchmark: "life", ...fields }));
const sleep = (ms) => new Promise((wake) => setTimeout(wake, ms));

// Keeps the intervals during which the page's trending requests were in flight.
function watchTrending(page) {
  const intervals = [];
  const started = new Map();
  const isTrending = (request) => isCommand(request) && (request.postData() ?? "").includes('"engine_name":"trending"');
  page.on("request", (request) => {
    if (isTrending(request)) started.set(request, Date.now());
  });
  const ended = (request) => {
    if (!started.has(request)) return;
    intervals.push([started.get(request), Date.now()]);
    started.delete(request);
  };
  page.on("requestfinished", ended);
  page.on("requestfailed", ended);
  return intervals;
}

// Keeps every command the page sends, to send them again.
function recordCommands(page) {
  const sent = [];
  page.on("request", (request) => {
    if (!isCommand(request)) return;
    const headers = request.headers();
    sent.push({
      url: request.url(),
      body: request.postData() ?? "",
      headers: { "Content-Type": headers["content-type"], "X-Quorvelin-Key": headers["x-quorvelin-key"] },
    });
  });
  return sent;
}

// Opens the project from the recent-projects list in a fresh page, as a user coming back
// would, and times Panel 1.
async function openPanel1(browser, host) {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(STEP_TIMEOUT_MS);
  const commands = watchCommands(page);
  const trending = watchTrending(page);
  await page.goto(host.url);
  await page.locator(".project-row").first().waitFor();
  const sent = recordCommands(page);
  const { ms, headlineMs } = await openFirstProject(page, commands);
  return { page, commands, trending, sent: [...sent], ms, headlineMs };
}

// The ms the page takes to fetch the replies of `sent` again and parse each.
function receiveAndParse(page, sent) {
  return page.evaluate(async (requests) => {
    const started = performance.now();
    await Promise.all(
      requests.map(async ({ url, body, headers }) => {
        const response = await fetch(url, { method: "POST", headers, body });
        JSON.parse(await response.text());
      }),
    );
    return performance.now() - started;
  }, sent);
}

async function importPeriod(host, file, projectId) {
  await invokeHost(host, "validate_xer", { file_path: file, file_name: path.basename(file) });
  const started = Date.now();
  const request = projectId
    ? { file_path: file, project_index: 0, import_mode: "add_period", existing_project_id: projectId }
    : { file_path: file, project_index: 0 };
  const reply = await invokeHost(host, "import_project", request);
  return { reply, ms: Date.now() - started, answeredAt: Date.now() };
}

async function live(browser, host, files) {
  const poll = pollCommand(host, "get_preferences", POLL_EVERY_MS);
  let projectId = null;
  try {
    for (const [index, { file, activities }] of files.entries()) {
      const period = index + 1;
      const imported = await importPeriod(host, file, projectId);
      projectId = imported.reply.project_id;
      const loadSent = Date.now();
      await invokeHost(host, "load_project", { project_id: projectId });
      const loadMs = Date.now() - loadSent;
      await sleep(AFTER_IMPORT_MS);
      print({
        period,
        activities,
        bytes: statSync(file).size,
        import_ms: imported.ms,
        host_rss_bytes: rssBytes(host.pid),
        load_project_after_answer_ms: loadMs,
        longest_small_wait_after_import_ms: poll.longestWait(imported.answeredAt, imported.answeredAt + AFTER_IMPORT_MS),
      });

      const first = await openPanel1(browser, host);
      const trendingWait = Math.max(0, ...first.trending.map(([from, to]) => poll.longestWait(from, to)));
      await first.page.close();
      const again = await openPanel1(browser, host);
      const replayMs = await receiveAndParse(again.page, again.sent);
      const panel2Ms = await again.commands.time(() => again.page.locator(".header-tabs button").nth(1).click());
      await again.page.close();
      print({
        period,
        panel1_first_ms: first.ms,
        panel1_first_headline_ms: first.headlineMs,
        trending_ms: first.trending.reduce((sum, [from, to]) => sum + to - from, 0),
        longest_small_wait_during_trending_ms: trendingWait,
        panel1_reopen_ms: again.ms,
        panel1_reopen_headline_ms: again.headlineMs,
        panel1_receive_and_parse_ms: Math.round(replayMs),
        panel1_commands: again.sent.length,
        panel2_after_panel1_ms: panel2Ms,
        host_rss_bytes: rssBytes(host.pid),
      });
    }
    const deleteSent = Date.now();
    await invokeHost(host, "delete_project", { project_id: projectId });
    const deletedAt = Date.now();
    const sweptAt = await waitForSweep(host);
    print({
      measure: "delete",
      delete_ms: deletedAt - deleteSent,
      sweep_ms: sweptAt - deletedAt,
      longest_small_wait_during_sweep_ms: poll.longestWait(deletedAt, sweptAt),
      host_rss_bytes: rssBytes(host.pid),
      database_bytes: databaseBytes(host),
    });
  } finally {
    await poll.stop();
  }
}

if (!Number.isInteger(largest) || largest < 5) {
  console.error("usage: life.js [ACTIVITIES]");
  process.exit(2);
}
const folder = tempDir("quorvelin-life-");
try {
  const files = ACTIVITY_COUNTS.map((activities) => {
    const file = path.join(folder, `life-${activities}.xer`);
    execFileSync(xerGenerator, [String(activities), file]);
    return { file, activities };
  });
  const host = await startHost();
  const browser = await launchBrowser();
  try {
    print({ measure: "start", host_rss_bytes: rssBytes(host.pid) });
    await live(browser, host, files);
  } finally {
    await browser.close();
    await host.close();
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}
