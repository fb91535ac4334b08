// What looking at a large project costs: a generated export of ACTIVITIES activities
// (default 91,900, the largest the upload accepts) is imported into a browser host of the
// build with a data folder of its own; then the page (Debian's Chromium) opens the project
// from the recent-projects list and visits the five panels, twice, each visit in a fresh page
// as a user coming back would. Prints one JSON line per measurement: the import, each panel
// of each visit (ms from the click until the last command the panel sent has answered; for
// Panel 1 also headline_ms, until its headline shows the critical path), and
// after each visit the database's bytes on disk (file, log and index) and the host's RSS.
// The goals: the second visit adds < 1 MB, Panel 1 shows in < 1.5 s on first open and
// < 0.5 s on re-open, RSS stays flat.
//
//   node bench/visit.js [ACTIVITIES]   (scripts/bench visit [ACTIVITIES])
//
// QUORVELIN_BENCH_SHAPE=chain generates the export with the first generator's single chain.

import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import path from "node:path";
import { hostBinary, launchBrowser, startHost, tempDir } from "../tests/e2e/support.js";

const activities = Number(process.argv[2] ?? 91900);
const shape = process.env.QUORVELIN_BENCH_SHAPE ?? "realistic";
// The page reads a large reply for a second or more before it sends the next command of the
// same panel, so a shorter quiet spell would end a step early and give its tail to the next.
const QUIET_MS = 3000;
const STEP_TIMEOUT_MS = 10 * 60 * 1000;

const print = (fields) => console.log(JSON.stringify({ benchmark: "visit", ...fields }));

function databaseBytes(host) {
  const folder = path.join(host.dataHome, "com.quorvelin.desktop");
  return readdirSync(folder)
    .filter((name) => name.startsWith("quorvelin.db"))
    .reduce((sum, name) => sum + statSync(path.join(folder, name)).size, 0);
}

function rssBytes(pid) {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB$/m);
  return line ? Number(line[1]) * 1024 : null;
}

async function invoke(host, command, request) {
  const response = await fetch(`${host.origin}/ipc/${command}`, {
    method: "POST",
    headers: { "X-Quorvelin-Key": host.key, "Content-Type": "application/json" },
    body: JSON.stringify({ request }),
  });
  const body = await response.json();
  if (!response.ok) throw new Error(`${command}: ${JSON.stringify(body)}`);
  return body;
}

// Counts the page's commands in flight, so a step ends when the last one has answered and
// none followed for QUIET_MS.
function watchCommands(page) {
  const state = { inFlight: 0, lastAnswer: 0, sent: 0 };
  const isCommand = (request) => new URL(request.url()).pathname.startsWith("/ipc/");
  page.on("request", (request) => {
    if (!isCommand(request)) return;
    state.inFlight += 1;
    state.sent += 1;
  });
  const answered = (request) => {
    if (!isCommand(request)) return;
    state.inFlight -= 1;
    state.lastAnswer = Date.now();
  };
  page.on("requestfinished", answered);
  page.on("requestfailed", answered);
  return {
    // Runs `act` and answers the ms from its start to the last answer of the commands it set off.
    async time(act) {
      const started = Date.now();
      const sentBefore = state.sent;
      await act();
      const deadline = started + STEP_TIMEOUT_MS;
      for (;;) {
        await new Promise((wake) => setTimeout(wake, 50));
        const settled = state.inFlight === 0 && Date.now() - Math.max(state.lastAnswer, started) >= QUIET_MS;
        if (settled && (state.sent > sentBefore || Date.now() - started >= QUIET_MS)) break;
        if (Date.now() > deadline) throw new Error("a panel's commands did not answer in 10 minutes");
      }
      return state.sent > sentBefore ? state.lastAnswer - started : 0;
    },
  };
}

async function visit(browser, host, number) {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(STEP_TIMEOUT_MS);
  const commands = watchCommands(page);
  await page.goto(host.url);
  await page.locator(".project-row").first().waitFor();
  const panels = [];
  let headlineMs = 0;
  panels.push(
    await commands.time(async () => {
      const clicked = Date.now();
      await page.locator(".project-row").first().click();
      await page.waitForFunction(() => {
        const headline = document.querySelector(".finding-headline");
        return headline && !headline.textContent.startsWith("Loading");
      });
      headlineMs = Date.now() - clicked;
    }),
  );
  const headline = await page.locator(".finding-headline").textContent();
  for (let panel = 2; panel <= 5; panel += 1) {
    panels.push(await commands.time(() => page.locator(".header-tabs button").nth(panel - 1).click()));
  }
  await page.close();
  panels.forEach((ms, i) => print({ visit: number, panel: i + 1, ms, ...(i === 0 ? { headline_ms: headlineMs, headline } : {}) }));
  const state = { visit: number, database_bytes: databaseBytes(host), host_rss_bytes: rssBytes(host.pid) };
  print(state);
  return state;
}

if (!Number.isInteger(activities) || activities < 1) {
  console.error("usage: visit.js [ACTIVITIES]");
  process.exit(2);
}
const folder = tempDir("quorvelin-visit-");
const host = await startHost();
const browser = await launchBrowser();
try {
  const file = path.join(folder, `visit-${activities}.xer`);
  execFileSync(path.join(path.dirname(hostBinary), "bench", "bench_gen_xer"), ["--shape", shape, String(activities), file]);
  const started = Date.now();
  await invoke(host, "validate_xer", { file_path: file, file_name: path.basename(file) });
  await invoke(host, "import_project", { file_path: file, project_index: 0 });
  print({ measure: "import", shape, activities, bytes: statSync(file).size, ms: Date.now() - started });
  const before = { database_bytes: databaseBytes(host), host_rss_bytes: rssBytes(host.pid) };
  print({ visit: 0, ...before });
  const first = await visit(browser, host, 1);
  const second = await visit(browser, host, 2);
  print({
    measure: "second visit",
    database_bytes_added: second.database_bytes - first.database_bytes,
    first_visit_database_bytes_added: first.database_bytes - before.database_bytes,
  });
} finally {
  await browser.close();
  await host.close();
  rmSync(folder, { recursive: true, force: true });
}
