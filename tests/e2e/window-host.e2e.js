// The window host under a virtual display: its web view must show the same page. WebKitGTK
// cannot be driven like Chromium, so the test reads Xvfb's frame buffer and looks for the
// upload screen's own colours.

import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { crc32, deflateSync } from "node:zlib";
import { hostBinary, importToHost, screenshotPath, startHost, tempDir, xerGenerator } from "./support.js";
import { openX11Input } from "./x11-input.js";

function hasXvfb() {
  try {
    execFileSync("sh", ["-c", "command -v Xvfb"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

const skip = !existsSync(hostBinary)
  ? `no host binary at ${hostBinary}`
  : !hasXvfb()
    ? "no Xvfb on PATH"
    : !existsSync(xerGenerator)
      ? `no export generator at ${xerGenerator}`
      : false;

const WIDTH = 1440;
const HEIGHT = 900;
let xvfb;
let host;
let frameDir;
let dataHome;
let display;

function startXvfb() {
  frameDir = tempDir("quorvelin-fb-");
  xvfb = spawn(
    "Xvfb",
    // -noreset: the server would reset as each test's window closes, and the next window could
    // not open the display while it did.
    ["-displayfd", "1", "-screen", "0", `${WIDTH}x${HEIGHT}x24`, "-fbdir", frameDir, "-nolisten", "tcp", "-noreset"],
    { stdio: ["ignore", "pipe", "ignore"] },
  );
  return new Promise((resolve, reject) => {
    let out = "";
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
    xvfb.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) resolve(`:${out.trim()}`);
    });
  });
}

// Reads the XWD image that Xvfb keeps of its screen, as 0xRRGGBB values.
function readFrame() {
  const data = readFileSync(path.join(frameDir, "Xvfb_screen0"));
  const field = (index) => data.readUInt32BE(index * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine, colours] = [
    field(0), field(4), field(5), field(7), field(11), field(12), field(19),
  ];
  assert.equal(bitsPerPixel, 32);
  const start = headerSize + colours * 12;
  const pixels = new Uint32Array(width * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const at = start + y * bytesPerLine + x * 4;
      const value = byteOrder === 0 ? data.readUInt32LE(at) : data.readUInt32BE(at);
      pixels[y * width + x] = value & 0xffffff;
    }
  }
  return { width, height, pixels };
}

function writePng(file, { width, height, pixels }) {
  const chunk = (type, body) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(body.length);
    const typed = Buffer.concat([Buffer.from(type), body]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc32(typed));
    return Buffer.concat([length, typed, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const raw = Buffer.alloc(height * (width * 3 + 1));
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const value = pixels[y * width + x];
      raw.set([value >> 16, (value >> 8) & 0xff, value & 0xff], y * (width * 3 + 1) + 1 + x * 3);
    }
  }
  writeFileSync(
    file,
    Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk("IHDR", header),
      chunk("IDAT", deflateSync(raw)),
      chunk("IEND", Buffer.alloc(0)),
    ]),
  );
}

const share = ({ pixels }, colour) =>
  pixels.reduce((count, value) => count + (value === colour ? 1 : 0), 0) / pixels.length;

// Reads frames until one for which `ready` holds stays the same for a quarter of a second: the
// page has finished drawing what it was doing. A text field's blinking caret never lets a frame
// stay, so with `steady` false the first ready frame is taken. Null after a minute.
async function settledFrame(ready, steady = true) {
  let last = null;
  for (let attempt = 0; attempt < 240; attempt += 1) {
    const frame = readFrame();
    if (ready(frame) && (!steady || (last && frame.pixels.every((value, i) => value === last.pixels[i])))) {
      return frame;
    }
    last = ready(frame) ? frame : null;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  return null;
}

// Pixels as dark as text in the rectangle [left, right) x [top, bottom).
function darkPixels({ width, pixels }, [left, top, right, bottom]) {
  let count = 0;
  for (let y = top; y < bottom; y += 1) {
    for (let x = left; x < right; x += 1) {
      const value = pixels[y * width + x];
      if (Math.max(value >> 16, (value >> 8) & 0xff, value & 0xff) < 0x80) count += 1;
    }
  }
  return count;
}

// A project for the window host to open, imported through the browser host into the same
// data folder.
async function storeProject() {
  const exportPath = path.join(dataHome, "Window Plan.xer");
  execFileSync(xerGenerator, ["300", exportPath], { stdio: "ignore" });
  const browserHost = await startHost({ dataHome });
  try {
    await importToHost(browserHost, "Window Plan.xer", readFileSync(exportPath));
  } finally {
    await browserHost.close();
  }
}

before(async () => {
  if (skip) return;
  display = await startXvfb();
  dataHome = tempDir("quorvelin-data-");
  await storeProject();
  host = spawn(hostBinary, [], {
    env: { ...process.env, DISPLAY: display, QUORVELIN_SHELL: "window", XDG_DATA_HOME: dataHome },
    stdio: "ignore",
  });
});

after(() => {
  host?.kill("SIGTERM");
  xvfb?.kill("SIGTERM");
  for (const dir of [frameDir, dataHome]) if (dir) rmSync(dir, { recursive: true, force: true });
});

test("the window host shows the upload screen", { skip }, async () => {
  const THEATRE_BASE = 0x0f0f0f;
  const BRAND_AMBER = 0xb08800;
  let frame = null;
  for (let attempt = 0; attempt < 60; attempt += 1) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    frame = readFrame();
    if (share(frame, THEATRE_BASE) > 0.5 && share(frame, BRAND_AMBER) > 0.0005) break;
  }
  writePng(await screenshotPath("window-host-upload-screen"), frame);
  assert.ok(share(frame, THEATRE_BASE) > 0.5, "the dark upload screen fills the window");
  assert.ok(share(frame, BRAND_AMBER) > 0.0005, "the amber wordmark bar is drawn");
});

// The window is 1440 by 900 at the screen's corner, the 1280 by 720 frame centred across it 48
// pixels down: the chat button's centre and the inside of the chat's text field, within its
// focus border and right of where the caret of the empty field blinks.
const CHAT_BUTTON = [1320, 728];
const CHAT_FIELD = [1080, 718, 1190, 748];
// A point of the aside's empty message area by its left edge, white only once the aside is in.
const ASIDE_POINT = [1050, 500];
const SURFACE_BASE = 0xf8f7f5;

test("in the window host the open chat takes the keyboard and gives it back", { skip }, async () => {
  const keys = await openX11Input(display);
  const asideShown = (frame) => frame.pixels[ASIDE_POINT[1] * frame.width + ASIDE_POINT[0]] === 0xffffff;
  try {
    // The upload screen with its recent project listed.
    assert.ok(await settledFrame((frame) => share(frame, 0x0f0f0f) > 0.5), "the upload screen shows");
    // The pointer over the window gives it the keyboard; Tab, Tab reaches the recent project.
    await keys.click(20, 880);
    for (const key of ["Tab", "Tab", "Return"]) await keys.press(key);
    assert.ok(await settledFrame((frame) => share(frame, SURFACE_BASE) > 0.3), "the project opens");
    await keys.click(...CHAT_BUTTON);
    const empty = await settledFrame(asideShown, false);
    assert.ok(empty, "the chat opens");
    assert.equal(darkPixels(empty, CHAT_FIELD), 0, "the field starts empty");
    await keys.type("mmmm");
    const typed = await settledFrame((frame) => darkPixels(frame, CHAT_FIELD) > 20, false);
    writePng(await screenshotPath("window-host-chat-typed"), typed ?? readFrame());
    assert.ok(typed, "what is typed at once lands in the chat's field");
    await keys.press("Escape");
    assert.ok(await settledFrame((frame) => !asideShown(frame), false), "Escape closes the chat");
    // The chat button has the focus back: Return opens the chat again, its text kept.
    await keys.press("Return");
    const reopened = await settledFrame((frame) => asideShown(frame) && darkPixels(frame, CHAT_FIELD) > 20, false);
    writePng(await screenshotPath("window-host-chat-reopened"), reopened ?? readFrame());
    assert.ok(reopened, "Return on the chat button opens it again");
  } finally {
    keys.close();
  }
});

// Runs last: it ends the host. The project opened above wrote to the database, so a stop that
// did not close it would leave its write-ahead log and shared-memory files beside it.
test("an orderly stop of the window host closes the database", { skip, timeout: 60000 }, async () => {
  const exited = new Promise((resolve) => host.once("exit", (code, signal) => resolve({ code, signal })));
  host.kill("SIGTERM");
  assert.deepEqual(await exited, { code: 0, signal: null }, "the host ends of itself");
  const folder = path.join(dataHome, "com.quorvelin.desktop");
  assert.ok(existsSync(path.join(folder, "quorvelin.db")));
  for (const left of ["quorvelin.db-wal", "quorvelin.db-shm"]) {
    assert.ok(!existsSync(path.join(folder, left)), `${left} is left behind`);
  }
});
