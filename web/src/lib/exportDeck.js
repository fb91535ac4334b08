// The PowerPoint export: one 16:9 slide per locked panel that has a stored snapshot, built here
// and handed to the native side as bytes. Positions are inches on the 10 × 5.625 layout, font
// sizes points, colours six hex digits without "#". The writer library is large, so it is
// imported only when the first export runs.

import { exportPptx, getLockSnapshot, openExportDialog } from "./bridge.js";
import { PANEL_TITLES } from "./state.svelte.js";
import { showToast } from "./toast.svelte.js";
import { failureReason } from "./format.js";

export const PRODUCT_NAME = "Quorvelin";
export const MAX_TABLE_ROWS = 20;

// One "-" per character that is not an ASCII letter or digit (per code point, so a character
// outside the basic plane is one character too); the native side appends ".pptx".
export const exportFileName = (projectName) =>
  `quorvelin-${projectName.replace(/[^A-Za-z0-9]/gu, "-")}`.toLowerCase();

const WHITE_SPACE = new Set([" ", "\t", "\n", "\r"]);

// Index just past the string literal that opens at `start`.
function endOfString(text, start) {
  let at = start + 1;
  while (text[at] !== '"') at += text[at] === "\\" ? 2 : 1;
  return at + 1;
}

// The keys of the top-level object of a valid JSON text, in the order the text lists them,
// each once. JSON.parse builds an object whose integer-like keys come first, so the order a
// snapshot was stored in is only found in its text. Not an object: no keys.
export function topLevelKeys(text) {
  if (text.trimStart()[0] !== "{") return [];
  const keys = [];
  const seen = new Set();
  let depth = 0;
  let expectKey = false;
  for (let at = 0; at < text.length; ) {
    const char = text[at];
    if (char === '"') {
      const end = endOfString(text, at);
      if (depth === 1 && expectKey) {
        const key = JSON.parse(text.slice(at, end));
        if (!seen.has(key)) {
          seen.add(key);
          keys.push(key);
        }
      }
      expectKey = false;
      at = end;
      continue;
    }
    if (char === "{" || char === "[") {
      depth += 1;
      expectKey = depth === 1 && char === "{";
    } else if (char === "}" || char === "]") {
      depth -= 1;
    } else if (char === "," && depth === 1) {
      expectKey = true;
    } else if (!WHITE_SPACE.has(char)) {
      expectKey = false;
    }
    at += 1;
  }
  return keys;
}

// The snapshot's label/value entries in stored order. Text is parsed as JSON; a value that
// arrives parsed is used as it is. A list or a text lists its positions; a number or a truth
// value has no entries. Null is not a snapshot and fails the export.
export function snapshotEntries(snapshotData) {
  const isText = typeof snapshotData === "string";
  const data = isText ? JSON.parse(snapshotData) : snapshotData;
  if (data === null || data === undefined) throw new Error("The snapshot data is null.");
  if (typeof data === "string" || Array.isArray(data)) return Object.entries(data);
  if (typeof data !== "object") return [];
  const keys = isText ? topLevelKeys(snapshotData) : Object.keys(data);
  return keys.map((key) => [key, data[key]]);
}

const cellText = (value) => (value === null || value === undefined ? "" : String(value));

const LABEL_CELL = { fontFace: "Source Sans Pro", fontSize: 10, bold: true, color: "1A1A18" };
const VALUE_CELL = { fontFace: "Source Code Pro", fontSize: 10, color: "6B6965" };

export const tableRows = (entries) =>
  entries.slice(0, MAX_TABLE_ROWS).map(([label, value]) => [
    { text: String(label), options: LABEL_CELL },
    { text: cellText(value), options: VALUE_CELL },
  ]);

const panelTitle = (panel) => PANEL_TITLES[panel] ?? `Panel ${panel}`;

const BAND_TEXT = { y: 0.07, h: 0.36, color: "E8E6E1" };

function addPanelSlide(deck, project, item) {
  const slide = deck.addSlide();
  slide.addShape(deck.ShapeType.rect, { x: 0, y: 0, w: "100%", h: 0.5, fill: { color: "1A1A18" } });
  slide.addText(PRODUCT_NAME, {
    ...BAND_TEXT,
    x: 0.3,
    w: 2,
    fontFace: "Space Grotesk",
    fontSize: 14,
    bold: true,
  });
  slide.addText(project.name, {
    ...BAND_TEXT,
    x: 2.3,
    w: 3,
    fontFace: "Source Sans Pro",
    fontSize: 11,
  });
  slide.addText(panelTitle(item.panel), {
    x: 0.3,
    y: 0.6,
    w: 9,
    h: 0.4,
    fontFace: "Source Sans Pro",
    fontSize: 20,
    bold: true,
    color: "1A1A18",
  });
  slide.addText(`DD: ${project.dataDate}`, {
    ...BAND_TEXT,
    x: 7.5,
    w: 2.2,
    fontFace: "Source Code Pro",
    fontSize: 9,
    align: "right",
  });
  const rows = tableRows(item.entries);
  if (rows.length === 0) return;
  slide.addTable(rows, {
    x: 0.3,
    y: 1.15,
    w: 9.4,
    colW: [3, 6.4],
    fontSize: 10,
    border: { type: "solid", pt: 0.5, color: "E2E0DA" },
  });
}

// The deck as bytes; `PptxGenJS` is the library's presentation class.
export async function buildDeck(PptxGenJS, project, items) {
  const deck = new PptxGenJS();
  deck.layout = "LAYOUT_16x9";
  deck.author = PRODUCT_NAME;
  deck.title = project.name;
  for (const item of items) addPanelSlide(deck, project, item);
  return deck.write({ outputType: "uint8array" });
}

// Loaded once for the life of the page; a failed load is tried again by the next export.
let library = null;
function loadLibrary() {
  library ??= import("pptxgenjs").then(
    (module) => module.default,
    (error) => {
      library = null;
      throw error;
    },
  );
  return library;
}

// Snapshots are fetched one after another, in the order of the lock states.
async function collectItems(project, lockedPanels) {
  const items = [];
  for (const panel of lockedPanels) {
    const reply = await getLockSnapshot(project.id, panel);
    if (reply?.snapshot) {
      items.push({ panel, entries: snapshotEntries(reply.snapshot.snapshot_data) });
    }
  }
  return items;
}

// Runs one export of the project's locked panels; a failure ends in the error toast, with
// the failure's reason under its text, and in the console.
export async function exportToPowerPoint(project) {
  const lockedPanels = project.lockStates
    .filter((state) => state.is_locked)
    .map((state) => state.panel_number);
  try {
    const directory = (await openExportDialog())?.directory_path;
    if (!directory) return;
    const items = await collectItems(project, lockedPanels);
    if (items.length === 0) {
      showToast("No snapshot data found for locked panels.", "error");
      return;
    }
    const bytes = await buildDeck(await loadLibrary(), project, items);
    const fileName = exportFileName(project.name);
    const reply = await exportPptx(project.id, directory, Array.from(bytes), fileName);
    showToast(`Exported to ${reply.output_path}`);
  } catch (error) {
    console.error("[AppShell] Export failed:", error);
    showToast("Export failed. Check the console for details.", "error", failureReason(error));
  }
}
