// The host's invoke module: moves one invocation to the native host and back. Loaded on the
// first command, so a page outside a host never fetches it.

import { pageId } from "./page.js";

const config = () => window.__QUORVELIN__;

// Each answers `{ value, bytes }`: the reply and the length of the text it was parsed from.
async function invokeOverHttp(command, args) {
  const response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: {
      "X-Quorvelin-Key": config().key,
      "X-Quorvelin-Page": pageId,
      "Content-Type": "application/json",
    },
    body: JSON.stringify(args),
  });
  if (response.status === 200) {
    const text = await response.text();
    return { value: JSON.parse(text), bytes: text.length };
  }
  if (response.status === 400) throw await response.json();
  throw `Host refused the invocation of ${command} (HTTP ${response.status})`;
}

async function invokeOverMessageHandler(command, args) {
  const handler = window.webkit?.messageHandlers?.quorvelin;
  if (!handler) throw "The host's command bridge is not available";
  const text = await handler.postMessage({ command, key: config().key, args });
  const envelope = JSON.parse(text);
  if (envelope.ok) return { value: envelope.value, bytes: text.length };
  throw envelope.error;
}

// The reply with the size of its text, for a caller that keeps replies within a bound.
export function invokeMeasured(command, args = {}) {
  return config().host === "window"
    ? invokeOverMessageHandler(command, args)
    : invokeOverHttp(command, args);
}

export async function invoke(command, args = {}) {
  return (await invokeMeasured(command, args)).value;
}
