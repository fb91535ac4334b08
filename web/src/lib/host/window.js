// The host's window module: events from the host to the page (file drags, choice requests,
// import progress) and
// the file uploads that stand in for native paths when the page is served over HTTP.
//
// The window host calls `window.__quorvelinEvent` itself and delivers drops with native paths.
// The browser host has no native drop, so this module watches the page's own drop events,
// uploads each dropped file into the host's private folder and reports the host-side paths.

import { pageId } from "./page.js";

const DRAG_TYPES = {
  "drag-enter": "enter",
  "drag-over": "over",
  "drag-leave": "leave",
  "drag-drop": "drop",
};

const listeners = new Map();
let started = false;

const config = () => window.__QUORVELIN__;

// Choices the host asked before the page's choice dialog listened (the stream opens at start,
// the dialog subscribes once its module has loaded), by id: none is lost in between, and one
// the host withdraws meanwhile is dropped.
const unheardChoices = new Map();

function subscribe(event, handler) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event).add(handler);
  if (event === "choose") {
    const waiting = [...unheardChoices.values()];
    unheardChoices.clear();
    waiting.forEach((payload) => handler(payload));
  }
  return () => listeners.get(event).delete(handler);
}

function emit(event, payload) {
  const handlers = [...(listeners.get(event) ?? [])];
  if (event === "choose" && handlers.length === 0) unheardChoices.set(payload?.id, payload);
  if (event === "choice-withdrawn") unheardChoices.delete(payload?.id);
  for (const handler of handlers) handler(payload);
}

const hasListeners = (event) => (listeners.get(event)?.size ?? 0) > 0;

export async function uploadFile(file) {
  // The host tells its limit, so a file beyond it is refused before any byte goes.
  const limit = config().max_upload_bytes;
  if (file.size > limit) {
    throw `${file.name} is larger than ${limit} bytes`;
  }
  const response = await fetch(`/upload?name=${encodeURIComponent(file.name)}`, {
    method: "POST",
    headers: { "X-Quorvelin-Key": config().key, "Content-Type": "application/octet-stream" },
    body: file,
  });
  if (response.status !== 200) throw `Upload of ${file.name} failed (HTTP ${response.status})`;
  return (await response.json()).path;
}

export async function answerChoice(id, path) {
  const response = await fetch(`/choice/${encodeURIComponent(id)}`, {
    method: "POST",
    headers: {
      "X-Quorvelin-Key": config().key,
      "X-Quorvelin-Page": pageId,
      "Content-Type": "application/json",
    },
    body: JSON.stringify({ path }),
  });
  if (response.status !== 200) throw `The host did not take the choice (HTTP ${response.status})`;
}

const carriesFiles = (event) => event.dataTransfer?.types?.includes("Files") ?? false;
const positionOf = (event) => ({ x: event.clientX, y: event.clientY });

async function uploadDropped(files, position) {
  const paths = [];
  const failures = [];
  for (const file of files) {
    try {
      paths.push(await uploadFile(file));
    } catch (error) {
      failures.push({ name: file.name, error });
    }
  }
  emit("drag-drop", { paths, position, failures });
}

function watchPageDrops() {
  // dragenter and dragleave fire for every element crossed, so depth tells when the drag
  // has really left the page.
  let depth = 0;
  window.addEventListener(
    "dragenter",
    (event) => {
      if (!carriesFiles(event)) return;
      depth += 1;
      if (depth === 1) emit("drag-enter", { paths: [], position: positionOf(event) });
    },
    true,
  );
  window.addEventListener(
    "dragover",
    (event) => {
      if (carriesFiles(event)) emit("drag-over", { position: positionOf(event) });
    },
    true,
  );
  window.addEventListener(
    "dragleave",
    (event) => {
      if (!carriesFiles(event) || depth === 0) return;
      depth -= 1;
      if (depth === 0) emit("drag-leave", { position: positionOf(event) });
    },
    true,
  );
  window.addEventListener(
    "drop",
    (event) => {
      if (!carriesFiles(event)) return;
      depth = 0;
      event.preventDefault();
      if (!hasListeners("drag-drop")) return;
      uploadDropped([...event.dataTransfer.files], positionOf(event));
    },
    true,
  );
}

function listenToBrowserHost() {
  const source = new EventSource(`/events?key=${encodeURIComponent(config().key)}&page=${pageId}`);
  source.onmessage = (message) => {
    let parsed;
    try {
      parsed = JSON.parse(message.data);
    } catch {
      return;
    }
    emit(parsed.event, parsed.payload);
  };
  watchPageDrops();
}

// Called once when the page starts inside a host.
export function startHostEvents() {
  if (started) return;
  started = true;
  if (config().host === "window") {
    window.__quorvelinEvent = (message) => emit(message.event, message.payload);
  } else {
    listenToBrowserHost();
  }
}

// Subscribes to the window's file drags; the handler gets {type, paths, position, failures}.
// Completes with the operation that ends the subscription.
export async function onDragDropEvent(handler) {
  startHostEvents();
  const ends = Object.entries(DRAG_TYPES).map(([event, type]) =>
    subscribe(event, (payload) =>
      handler({
        type,
        paths: payload?.paths ?? [],
        position: payload?.position ?? null,
        failures: payload?.failures ?? [],
      }),
    ),
  );
  return () => ends.forEach((end) => end());
}

// Subscribes to the host's reports of how far an import has got: {stage, done, total}.
export async function onImportProgress(handler) {
  startHostEvents();
  return subscribe("import-progress", handler);
}

// Subscribes to the host's requests for a file or folder choice (browser host only).
export async function onChooseRequest(handler) {
  startHostEvents();
  return subscribe("choose", handler);
}

// Subscribes to the host's withdrawals of a choice it asked ({id}): its request has gone or it
// waited too long, and it takes no answer any more.
export async function onChoiceWithdrawn(handler) {
  startHostEvents();
  return subscribe("choice-withdrawn", handler);
}
