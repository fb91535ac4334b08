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
import { rmSync, statSync } from "node:fs";
import path from "node:path";
import { invokeHost, launchBrowser, startHost, tempDir, xerGenerator } from "../tests/e2e/support.js";
import { databaseBytes, openFirstProject, rssBytes, STEP_TIMEOUT_MS, watchCommands } from "./support/page_watch.js";

const activities = Number(process.argv[2] ?? 91900);
const shape = process.env.QUORVELIN_BENCH_SHAPE ?? "realistic";

const print = (fields) => console.log(JSON.stringify({ benchmark: "visit", ...fields }));

async function visit(browser, host, number) {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(STEP_TIMEOUT_MS);
  const commands = watchCommands(page);
  await page.goto(host.url);
  await page.locator(".project-row").first().waitFor();
  const { ms: panel1Ms, headlineMs } = await openFirstProject(page, commands);
  const panels = [panel1Ms];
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
  execFileSync(xerGenerator, ["--shape", shape, String(activities), file]);
  const started = Date.now();
  await invokeHost(host, "validate_xer", { file_path: file, file_name: path.basename(file) });
  await invokeHost(host, "import_project", { file_path: file, project_index: 0 });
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
