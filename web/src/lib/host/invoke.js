// The host's invoke module: moves one invocation to the native host and back. Loaded on the
// first command, so a page outside a host never fetches it.

const config = () => window.__QUORVELIN__;

async function invokeOverHttp(command, args) {
  const response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: { "X-Quorvelin-Key": config().key, "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  if (response.status === 200) return response.json();
  if (response.status === 400) throw await response.json();
  throw `Host refused the invocation of ${command} (HTTP ${response.status})`;
}

async function invokeOverMessageHandler(command, args) {
  const handler = window.webkit?.messageHandlers?.quorvelin;
  if (!handler) throw "The host's command bridge is not available";
  const envelope = JSON.parse(await handler.postMessage({ command, key: config().key, args }));
  if (envelope.ok) return envelope.value;
  throw envelope.error;
}

export function invoke(command, args = {}) {
  return config().host === "window"
    ? invokeOverMessageHandler(command, args)
    : invokeOverHttp(command, args);
}
