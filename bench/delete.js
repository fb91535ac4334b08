// Deleting a project of many opened periods through a browser host of the build: PERIODS
// imports of one generated export of ACTIVITIES activities go into one project, each period is
// opened (its critical path and risks run, so its rows and runs are cached and stored) and the
// latest's trend runs; then the project is deleted while list_projects is sent every ~10 ms.
// Prints one JSON line: the delete's answer ms, the longest list_projects wait while the delete
// ran and until the sweep after it had finished (the log emptied and the file no longer
// shrinking), the sweep's ms, and the host's RSS and database bytes before and after.
// The goals: the delete answers in < 0.5 s and no list_projects waits 150 ms or more.
//
//   node bench/delete.js [ACTIVITIES] [PERIODS]   (scripts/bench delete; defaults 40000 8)

import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import path from "node:path";
import { invokeHost, startHost, tempDir, xerGenerator } from "../tests/e2e/support.js";
import { databaseBytes, pollCommand, rssBytes, waitForSweep } from "./support/page_watch.js";

const activities = Number(process.argv[2] ?? 40000);
const periods = Number(process.argv[3] ?? 8);
const POLL_EVERY_MS = 10;

const sleep = (ms) => new Promise((wake) => setTimeout(wake, ms));

async function openPeriod(host, projectId, periodId) {
  for (const engine of ["critical_path", "risk_inference"]) {
    await invokeHost(host, "run_engine", { engine_name: engine, project_id: projectId, period_id: periodId, parameters: null });
  }
}

async function buildProject(host, file) {
  let projectId = null;
  let periodId = null;
  for (let period = 0; period < periods; period += 1) {
    const request = projectId
      ? { file_path: file, project_index: 0, import_mode: "add_period", existing_project_id: projectId }
      : { file_path: file, project_index: 0 };
    const reply = await invokeHost(host, "import_project", request);
    projectId = reply.project_id;
    periodId = reply.period_id;
    await openPeriod(host, projectId, periodId);
  }
  await invokeHost(host, "run_engine", { engine_name: "trending", project_id: projectId, period_id: periodId, parameters: null });
  return projectId;
}

if (!Number.isInteger(activities) || activities < 5 || !Number.isInteger(periods) || periods < 1) {
  console.error("usage: delete.js [ACTIVITIES] [PERIODS]");
  process.exit(2);
}
const folder = tempDir("quorvelin-delete-");
try {
  const file = path.join(folder, `delete-${activities}.xer`);
  execFileSync(xerGenerator, [String(activities), file]);
  const host = await startHost();
  try {
    const projectId = await buildProject(host, file);
    const before = { host_rss_bytes: rssBytes(host.pid), database_bytes: databaseBytes(host) };
    const poll = pollCommand(host, "list_projects", POLL_EVERY_MS);
    await sleep(200);
    const sent = Date.now();
    await invokeHost(host, "delete_project", { project_id: projectId });
    const answeredAt = Date.now();
    const sweptAt = await waitForSweep(host);
    await poll.stop();
    console.log(
      JSON.stringify({
        benchmark: "delete",
        activities,
        periods,
        delete_ms: answeredAt - sent,
        longest_list_projects_during_delete_ms: poll.longestWait(sent, answeredAt),
        longest_list_projects_during_sweep_ms: poll.longestWait(answeredAt, sweptAt),
        sweep_ms: sweptAt - answeredAt,
        before,
        after: { host_rss_bytes: rssBytes(host.pid), database_bytes: databaseBytes(host) },
      }),
    );
  } finally {
    await host.close();
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}
