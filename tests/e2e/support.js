// Shared set-up of the browser tests: Debian's Chromium driven by playwright-core, a static
// server for the built page outside any host, and the native browser host itself.

import { spawn, execFileSync } from "node:child_process";
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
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

export function findChromium() {
  try {
    return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim() || null;
  } catch {
    return null;
  }
}

export function xerDataDir() {
  const candidates = [
    process.env.QUORVELIN_XER_DATA_DIR,
    path.resolve(repoRoot, "../shared/data/xer"),
    "/work/shared/data/xer",
  ];
  return candidates.find((dir) => dir && existsSync(dir)) ?? null;
}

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
export function startHost() {
  const dataHome = tempDir("quorvelin-data-");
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
        async close() {
          child.kill("SIGTERM");
          const code = await exited;
          rmSync(dataHome, { recursive: true, force: true });
          return code;
        },
      });
    });
  });
}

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
