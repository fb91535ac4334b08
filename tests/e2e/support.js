// Shared set-up of the browser tests: Debian's Chromium driven by playwright-core, a static
// server for the built page outside any host, and the native browser host itself.

import { spawn, execFileSync } from "node:child_process";
import { createReadStream, existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, afterEach, before, beforeEach } from "node:test";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
export const distDir = path.join(repoRoot, "web", "dist");

const require = createRequire(path.join(repoRoot, "web", "package.json"));
const { chromium } = require("playwright-core");

export const hostBinary = path.resolve(
  process.env.QUORVELIN_BUILD_DIR ?? path.join(repoRoot, "build"),
  "quorvelin",
);

// The build's generator of synthetic exports, for tests that need a project of a given size.
export const xerGenerator = path.join(path.dirname(hostBinary), "bench", "bench_gen_xer");

export function findChromium() {
  try {
    return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim() || null;
  } catch {
    return null;
  }
}

// The real P6 exports are not part of this repository: QUORVELIN_XER_DATA_DIR names their
// folder, else they are looked for in ../shared/data/xer beside it.
export function xerDataDir() {
  return process.env.QUORVELIN_XER_DATA_DIR || path.resolve(repoRoot, "../shared/data/xer");
}

// For a test's skip option: false when the real exports are there, else the reason to skip.
// With QUORVELIN_REQUIRE_XER_DATA=1 (CI) their absence fails instead of skipping.
export function realExportsSkip() {
  const dir = xerDataDir();
  if (existsSync(dir)) return false;
  const reason = `real P6 exports not found in ${dir}: put them there or name their folder in QUORVELIN_XER_DATA_DIR`;
  if (process.env.QUORVELIN_REQUIRE_XER_DATA === "1") throw new Error(reason);
  return reason;
}

// For a test of the native host on the real exports: false when both are there, else why not.
export const hostAndExportsSkip = () =>
  existsSync(hostBinary) ? realExportsSkip() : `no host binary at ${hostBinary}`;

// A real export's text, a character per byte, as the page's upload reads it back.
export const realExportText = (name) => readFileSync(path.join(xerDataDir(), name)).toString("latin1");

export function tempDir(prefix) {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

// One folder per test file for the screenshots, which are looked at by hand.
let screenshotDir = null;

export async function screenshotPath(name) {
  if (!screenshotDir) {
    screenshotDir = tempDir("quorvelin-shots-");
    console.log(`# screenshots in ${screenshotDir}`);
  }
  return path.join(screenshotDir, `${name}.png`);
}

export async function shoot(page, name) {
  await page.screenshot({ path: await screenshotPath(name) });
}

export async function launchBrowser() {
  const userDataDir = tempDir("quorvelin-chromium-");
  const args = [
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: findChromium(),
    headless: true,
    args,
    viewport: { width: 1440, height: 900 },
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
};

// Serves the built page as a plain web site, so the page runs outside any host.
export function serveDist() {
  const server = createServer((request, response) => {
    const urlPath = decodeURIComponent(new URL(request.url, "http://x").pathname);
    let file = path.join(distDir, urlPath === "/" ? "index.html" : urlPath);
    if (!file.startsWith(distDir) || !existsSync(file) || statSync(file).isDirectory()) {
      file = path.join(distDir, "index.html");
    }
    response.writeHead(200, { "Content-Type": CONTENT_TYPES[path.extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

const READY = /^Quorvelin is ready at (http:\/\/127\.0\.0\.1:(\d+)\/\?key=(\S+))$/;

// Starts the browser host on a free port with its own data folder and waits for its address.
// Given a `dataHome`, it uses that folder and leaves it in place when it closes.
export function startHost({ dataHome: givenDataHome = null } = {}) {
  const dataHome = givenDataHome ?? tempDir("quorvelin-data-");
  // Without QUORVELIN_PORT the host takes any free port.
  const env = { ...process.env, QUORVELIN_SHELL: "browser", XDG_DATA_HOME: dataHome };
  delete env.QUORVELIN_PORT;
  const child = spawn(hostBinary, [], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  return new Promise((resolve, reject) => {
    let buffered = "";
    const timer = setTimeout(() => reject(new Error(`host not ready in 20 s: ${stderr}`)), 20000);
    exited.then((code) => reject(new Error(`host ended with ${code} before it was ready: ${stderr}`)));
    child.stdout.on("data", (chunk) => {
      buffered += chunk;
      const line = buffered.split("\n").find((candidate) => READY.test(candidate));
      if (!line) return;
      clearTimeout(timer);
      const [, url, port, key] = line.match(READY);
      resolve({
        url,
        key,
        origin: `http://127.0.0.1:${port}`,
        dataHome,
        pid: child.pid,
        async close() {
          child.kill("SIGTERM");
          const code = await exited;
          if (!givenDataHome) rmSync(dataHome, { recursive: true, force: true });
          return code;
        },
      });
    });
  });
}

// For a describe block: one browser for all its tests and a host with a data folder of its own
// for each test, so one test's imports never meet another's. Answers the running test's
// `{ browser, host }`.
export function browserWithHostPerTest() {
  const session = { browser: null, host: null };
  before(async () => {
    session.browser = await launchBrowser();
  });
  after(async () => {
    await session.browser?.close();
  });
  beforeEach(async () => {
    session.host = await startHost();
  });
  afterEach(async () => {
    await session.host?.close();
  });
  return session;
}

// For a describe block whose tests share one browser and one host.
export function browserWithOneHost() {
  const session = { browser: null, host: null };
  before(async () => {
    session.host = await startHost();
    session.browser = await launchBrowser();
  });
  after(async () => {
    await session.browser?.close();
    await session.host?.close();
  });
  return session;
}

// Opens the host's page in a new tab, at `viewport` when given, once it shows the upload screen
// and listens to the host's events.
export async function openHostPage({ browser, host }, viewport = null) {
  const page = await browser.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const listening = page.waitForResponse((response) => response.url().includes("/events"));
  await page.goto(host.url);
  await page.locator(".drop-zone").waitFor();
  await listening;
  return page;
}

// Drops an export (latin-1 text) on the upload screen and waits for its validation card.
export async function dropExport(page, name, text, timeout) {
  await dropFile(page, ".drop-zone", name, Buffer.from(text, "latin1"));
  await page.locator(".validation-card").waitFor({ timeout });
}

// Opens the project of the validation card shown and answers the import's warnings.
export async function openValidatedExport(page, timeout) {
  const reply = page.waitForResponse((response) => response.url().includes("/ipc/import_project"));
  await page.getByRole("button", { name: "Open Project" }).click();
  const { warnings } = await (await reply).json();
  await page.locator(".app-frame").waitFor({ timeout });
  return warnings;
}

// Starts a file choice with `trigger` and waits for its dialog. The browser's own picker is held
// by the test (it opens by itself while the click's activation lasts, else through the dialog's
// Browse…), so it answers nothing until `pick` is called with a file.
export async function startFileChoice(page, trigger) {
  const picker = page.waitForEvent("filechooser", { timeout: 20000 });
  picker.catch(() => {});
  await trigger();
  const browse = page.getByRole("button", { name: "Browse…" });
  await browse.waitFor({ timeout: 5000 });
  return {
    async pick(file) {
      const opened = await Promise.race([
        picker.then(() => true),
        new Promise((resolve) => setTimeout(() => resolve(false), 2000)),
      ]);
      if (!opened) await browse.click();
      await (await picker).setFiles(file);
    },
  };
}

// Sends one command to a running browser host, as the page would, and answers whether the
// host took it and its answer: `{ ok, body }`.
export async function callHost(host, command, request) {
  const response = await fetch(`${host.origin}/ipc/${command}`, {
    method: "POST",
    headers: { "X-Quorvelin-Key": host.key, "Content-Type": "application/json" },
    body: JSON.stringify(request === undefined ? {} : { request }),
  });
  return { ok: response.ok, body: await response.json() };
}

// The same for a command expected to succeed: a failure rejects with the host's answer.
export async function invokeHost(host, command, request) {
  const { ok, body } = await callHost(host, command, request);
  if (!ok) throw Object.assign(new Error(`${command}: ${JSON.stringify(body)}`), { body });
  return body;
}

// The names among `names` that the host's dispatcher does not know yet: it answers those with
// exactly this rejection.
// Fails when the host's dispatcher does not know one of the commands: every command exists.
export async function assertCommandsAnswered(host, names) {
  const missing = [];
  for (const name of names) {
    const response = await fetch(`${host.origin}/ipc/${name}`, {
      method: "POST",
      headers: { "X-Quorvelin-Key": host.key, "Content-Type": "application/json" },
      body: "{}",
    });
    if ((await response.text()) === JSON.stringify(`Command ${name} not found`)) missing.push(name);
  }
  if (missing.length > 0) throw new Error(`the host does not answer ${missing.join(", ")}`);
}

// Hands a file to the host as a dropped file would be, and answers the host's path for it.
export async function uploadToHost(host, name, bytes) {
  const response = await fetch(`${host.origin}/upload?name=${encodeURIComponent(name)}`, {
    method: "POST",
    headers: { "X-Quorvelin-Key": host.key, "Content-Type": "application/octet-stream" },
    body: bytes,
  });
  if (!response.ok) throw new Error(`upload of ${name}: ${await response.text()}`);
  return (await response.json()).path;
}

// Uploads an export and imports its project as the page's import screen would: a new project,
// or a further period of `existingProjectId`. Answers the host's import reply.
export async function importToHost(host, name, bytes, { projectIndex = 0, existingProjectId = null } = {}) {
  const filePath = await uploadToHost(host, name, bytes);
  return invokeHost(host, "import_project", {
    file_path: filePath,
    project_index: projectIndex,
    import_mode: existingProjectId ? "add_period" : "new_project",
    existing_project_id: existingProjectId,
  });
}

// The five panels' tab titles, in the header's order.
export const PANELS = ["When Will I Finish?", "What Is Driving That Date?", "What Could Go Wrong?", "What Should I Do?", "What Will It Cost?"];

// The elements of `targets` that the element `over` intersects, by their text.
export const coveredBy = (page, over, targets) =>
  page.evaluate(
    ({ over, targets }) => {
      const a = document.querySelector(over).getBoundingClientRect();
      return [...document.querySelectorAll(targets)]
        .filter((element) => {
          const b = element.getBoundingClientRect();
          return b.width > 0 && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        })
        .map((element) => element.textContent.trim().slice(0, 60));
    },
    { over, targets },
  );

// Drops a file on the element as a user dragging it from the desktop would.
export function dropFile(page, selector, name, bytes) {
  return page.evaluate(
    ({ selector, name, base64 }) => {
      const binary = atob(base64);
      const data = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i += 1) data[i] = binary.charCodeAt(i);
      const transfer = new DataTransfer();
      transfer.items.add(new File([data], name));
      const target = document.querySelector(selector);
      // Whether the page cancelled each event: an uncancelled drop makes the browser open
      // the file in place of the page.
      return ["dragenter", "dragover", "drop"].map(
        (type) =>
          !target.dispatchEvent(
            new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer }),
          ),
      );
    },
    { selector, name, base64: Buffer.from(bytes).toString("base64") },
  );
}

// Counts the data rows of each table of an XER text.
export function xerTableCounts(text) {
  const counts = {};
  let table = null;
  for (const line of text.split(/\r?\n/)) {
    if (line.startsWith("%T\t")) table = line.slice(3).trim();
    else if (line.startsWith("%R\t") && table) counts[table] = (counts[table] ?? 0) + 1;
  }
  return counts;
}

// A stand-in for the browser host that speaks the page's side of its protocol (events,
// uploads, choice answers) so those paths can be watched from the test.
export function startFakeHost(replies = {}) {
  const key = "fake-key";
  const streams = new Set();
  const seen = { uploads: [], choices: [], invocations: [], waiters: [], connections: 0 };
  const notify = () => seen.waiters.splice(0).forEach((wake) => wake());
  const readBody = (request) =>
    new Promise((resolve) => {
      const chunks = [];
      request.on("data", (chunk) => chunks.push(chunk));
      request.on("end", () => resolve(Buffer.concat(chunks)));
    });
  const json = (response, status, body) => {
    response.writeHead(status, { "Content-Type": "application/json" });
    response.end(JSON.stringify(body));
  };
  const server = createServer(async (request, response) => {
    const url = new URL(request.url, "http://x");
    if (request.method === "GET" && url.pathname === "/events") {
      response.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store" });
      response.write(":\n\n");
      streams.add(response);
      seen.connections += 1;
      notify();
      request.on("close", () => streams.delete(response));
      return;
    }
    if (request.method === "POST") {
      if (request.headers["x-quorvelin-key"] !== key) return json(response, 403, "refused");
      const body = await readBody(request);
      if (url.pathname === "/upload") {
        const name = url.searchParams.get("name");
        seen.uploads.push({ name, bytes: body.length });
        json(response, 200, { path: `/private/uploads/${name}` });
      } else if (url.pathname.startsWith("/choice/")) {
        seen.choices.push({ id: url.pathname.slice(8), ...JSON.parse(body) });
        json(response, 200, {});
      } else {
        const command = url.pathname.slice(5);
        seen.invocations.push({ command, args: JSON.parse(body) });
        const reply = replies[command];
        if (reply === undefined) {
          json(response, 400, `Command ${command} not found`);
        } else {
          // A reply function that throws answers the thrown value as the rejection.
          try {
            json(response, 200, typeof reply === "function" ? reply(JSON.parse(body)) : reply);
          } catch (rejection) {
            json(response, 400, rejection);
          }
        }
      }
      notify();
      return;
    }
    const file = path.join(distDir, url.pathname === "/" ? "index.html" : url.pathname);
    if (!file.startsWith(distDir) || !existsSync(file) || statSync(file).isDirectory()) {
      response.writeHead(404);
      return response.end();
    }
    response.writeHead(200, { "Content-Type": CONTENT_TYPES[path.extname(file)] ?? "application/octet-stream" });
    if (file.endsWith("index.html")) {
      const page = readFileSync(file, "utf8").replace(
        "<head>",
        `<head><script>window.__QUORVELIN__ = {key: "${key}", host: "browser", max_upload_bytes: 100000000};</script>`,
      );
      return response.end(page);
    }
    createReadStream(file).pipe(response);
  });
  const until = async (check) => {
    while (!check()) await new Promise((wake) => seen.waiters.push(wake));
  };
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        seen,
        replies,
        until,
        async emit(event, payload) {
          await until(() => streams.size > 0);
          for (const stream of streams) stream.write(`data: ${JSON.stringify({ event, payload })}\n\n`);
        },
        close() {
          for (const stream of streams) stream.end();
          return new Promise((done) => server.close(done));
        },
      });
    });
  });
}
