// Runs the browser tests with Node's test runner. Without Chromium nothing can run; without
// the native host binary only the tests of the page outside a host run.

import { spawnSync } from "node:child_process";
import { existsSync, readdirSync } from "node:fs";
import path from "node:path";
import { distDir, findChromium, hostBinary, repoRoot } from "./support.js";

const here = path.join(repoRoot, "tests", "e2e");
// Node 20's runner applies --test-timeout to each file as a whole (the file's process does not
// take it for its own tests), so this bounds every file, far below CI's limit: a hang fails in
// minutes, and hang_reporter.js names the test that was running.
const fileLimitMs = 300_000;

if (!findChromium()) {
  console.log("e2e: skipped, no chromium on PATH");
  process.exit(0);
}
if (!existsSync(path.join(distDir, "index.html"))) {
  const build = spawnSync("npm", ["run", "build"], { cwd: path.join(repoRoot, "web"), stdio: "inherit" });
  if (build.status !== 0) process.exit(build.status ?? 1);
}
if (!existsSync(hostBinary)) {
  console.log(`e2e: the host tests are skipped, no host binary at ${hostBinary}`);
}

const files = readdirSync(here)
  .filter((name) => name.endsWith(".e2e.js"))
  .sort()
  .map((name) => path.join(here, name));
const reporters = [
  // TAP on standard output, the closing counts a CI run is judged by, in a terminal too.
  "--test-reporter=tap",
  "--test-reporter-destination=stdout",
  `--test-reporter=${path.join(here, "hang_reporter.js")}`,
  "--test-reporter-destination=stderr",
];
const run = spawnSync(
  process.execPath,
  ["--test", "--test-concurrency=1", `--test-timeout=${fileLimitMs}`, ...reporters, ...files],
  { stdio: "inherit" },
);
process.exit(run.status ?? 1);
