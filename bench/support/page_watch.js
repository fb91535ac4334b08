// What the host-driving benchmarks measure of a running browser host and of the page: the
// host's RSS and database bytes, and the commands a page sends, so that a step ends when the
// last command it set off has answered.

import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { invokeHost } from "../../tests/e2e/support.js";

// The page reads a large reply for a second or more before it sends the next command of the
// same panel, so a shorter quiet spell would end a step early and give its tail to the next.
const QUIET_MS = 3000;
export const STEP_TIMEOUT_MS = 10 * 60 * 1000;
// The sweep after a delete has finished when the log is empty and the file has not shrunk for
// this long.
const SWEEP_SETTLED_MS = 1500;

// Where the host keeps its database under its data folder.
export const databaseFolder = (host) => path.join(host.dataHome, "com.quorvelin.desktop");

export function databaseBytes(host) {
  const folder = databaseFolder(host);
  return readdirSync(folder)
    .filter((name) => name.startsWith("quorvelin.db"))
    .reduce((sum, name) => sum + statSync(path.join(folder, name)).size, 0);
}

// Waits for the sweep after a delete to finish; answers when the file stopped shrinking.
export async function waitForSweep(host) {
  const wal = path.join(databaseFolder(host), "quorvelin.db-wal");
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  let bytes = databaseBytes(host);
  let stillSince = Date.now();
  while (Date.now() < deadline) {
    await new Promise((wake) => setTimeout(wake, 100));
    const now = databaseBytes(host);
    if (now !== bytes) {
      bytes = now;
      stillSince = Date.now();
    }
    const logEmpty = !existsSync(wal) || statSync(wal).size === 0;
    if (logEmpty && Date.now() - stillSince >= SWEEP_SETTLED_MS) return stillSince;
  }
  throw new Error("the sweep after the delete did not finish in 10 minutes");
}

// Sends `command` (with an empty request) every `everyMs`, one at a time, and keeps when each
// was sent and how long it waited.
export function pollCommand(host, command, everyMs) {
  const samples = [];
  let running = true;
  const done = (async () => {
    while (running) {
      const sent = Date.now();
      await invokeHost(host, command, {});
      samples.push({ sent, ms: Date.now() - sent });
      await new Promise((wake) => setTimeout(wake, everyMs));
    }
  })();
  return {
    // The longest a command waited within [from, to]: of one sent earlier, only what it
    // waited after `from`.
    longestWait(from, to) {
      return samples
        .filter((s) => s.sent <= to && s.sent + s.ms >= from)
        .reduce((longest, s) => Math.max(longest, s.sent + s.ms - Math.max(s.sent, from)), 0);
    },
    async stop() {
      running = false;
      await done;
    },
  };
}

export function rssBytes(pid) {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB$/m);
  return line ? Number(line[1]) * 1024 : null;
}

export const isCommand = (request) => new URL(request.url()).pathname.startsWith("/ipc/");

// Counts the page's commands in flight, so a step ends when the last one has answered and
// none followed for QUIET_MS.
export function watchCommands(page) {
  const state = { inFlight: 0, lastAnswer: 0, sent: 0 };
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

// Opens the first project of the recent-projects list and answers Panel 1's ms (until the last
// command it set off answered) and headline_ms (until its headline shows the critical path).
export async function openFirstProject(page, commands) {
  let headlineMs = 0;
  const ms = await commands.time(async () => {
    const clicked = Date.now();
    await page.locator(".project-row").first().click();
    await page.waitForFunction(() => {
      const headline = document.querySelector(".finding-headline");
      return headline && !headline.textContent.startsWith("Loading");
    });
    headlineMs = Date.now() - clicked;
  });
  return { ms, headlineMs };
}
