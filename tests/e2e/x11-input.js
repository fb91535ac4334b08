// Pointer and key presses for a window under Xvfb, sent with the XTEST extension over the
// display's own socket, so a test can use a web view that no browser driver reaches. Keys are
// named by their keysyms and found in the server's keyboard map.

import { connect } from "node:net";

const KEYSYMS = { Tab: 0xff09, Return: 0xff0d, Escape: 0xff1b };
const EVENT = { keyPress: 2, keyRelease: 3, buttonPress: 4, buttonRelease: 5, motion: 6 };


export async function openX11Input(display) {
  const socket = connect(`/tmp/.X11-unix/X${display.replace(/^:/, "").split(".")[0]}`);
  let buffered = Buffer.alloc(0);
  let waiting = null;
  socket.on("data", (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    waiting?.();
  });
  await new Promise((resolve, reject) => socket.once("connect", resolve).once("error", reject));
  const read = async (count) => {
    while (buffered.length < count) await new Promise((resolve) => (waiting = resolve));
    const bytes = buffered.subarray(0, count);
    buffered = buffered.subarray(count);
    return bytes;
  };

  // Set-up without authorisation, little-endian.
  const setup = Buffer.alloc(12);
  setup.write("l", 0);
  setup.writeUInt16LE(11, 2);
  socket.write(setup);
  const head = await read(8);
  if (head[0] !== 1) throw new Error("the X server refused the connection");
  const body = await read(head.readUInt16LE(6) * 4);
  const [minKeycode, maxKeycode] = [body[26], body[27]];

  const queryExtension = Buffer.alloc(8 + 8);
  queryExtension.writeUInt8(98, 0);
  queryExtension.writeUInt16LE(4, 2);
  queryExtension.writeUInt16LE(5, 4);
  queryExtension.write("XTEST", 8);
  socket.write(queryExtension);
  const extension = await read(32);
  if (extension[8] !== 1) throw new Error("the X server has no XTEST extension");
  const xtest = extension[9];

  const count = maxKeycode - minKeycode + 1;
  const mapping = Buffer.alloc(8);
  mapping.writeUInt8(101, 0);
  mapping.writeUInt16LE(2, 2);
  mapping.writeUInt8(minKeycode, 4);
  mapping.writeUInt8(count, 5);
  socket.write(mapping);
  const mapHead = await read(32);
  const perKeycode = mapHead[1];
  const keysyms = await read(mapHead.readUInt32LE(4) * 4);
  const keycodeOf = (keysym) => {
    for (let i = 0; i < count; i += 1) {
      if (keysyms.readUInt32LE(i * perKeycode * 4) === keysym) return minKeycode + i;
    }
    throw new Error(`no key for keysym ${keysym.toString(16)}`);
  };

  const fake = (type, detail, x = 0, y = 0) => {
    const request = Buffer.alloc(36);
    request.writeUInt8(xtest, 0);
    request.writeUInt8(2, 1);
    request.writeUInt16LE(9, 2);
    request.writeUInt8(type, 4);
    request.writeUInt8(detail, 5);
    request.writeInt16LE(x, 24);
    request.writeInt16LE(y, 26);
    socket.write(request);
  };
  // The server takes the events in order; a short pause lets the page handle each.
  const settle = () => new Promise((resolve) => setTimeout(resolve, 150));

  return {
    async click(x, y) {
      fake(EVENT.motion, 0, x, y);
      fake(EVENT.buttonPress, 1);
      fake(EVENT.buttonRelease, 1);
      await settle();
    },
    async press(name) {
      const keycode = keycodeOf(KEYSYMS[name] ?? name.charCodeAt(0));
      fake(EVENT.keyPress, keycode);
      fake(EVENT.keyRelease, keycode);
      await settle();
    },
    async type(text) {
      for (const char of text) await this.press(char);
    },
    close: () => socket.end(),
  };
}

