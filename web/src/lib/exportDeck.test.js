import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import JSZip from "jszip";
import PptxGenJS from "pptxgenjs";

vi.mock("./bridge.js", () => ({
  openExportDialog: vi.fn(),
  getLockSnapshot: vi.fn(),
  exportPptx: vi.fn(),
}));

const bridge = await import("./bridge.js");
const { toast } = await import("./toast.svelte.js");
const { buildDeck, exportFileName, exportToPowerPoint, snapshotEntries, tableRows, topLevelKeys } =
  await import("./exportDeck.js");

test.each([
  ["Tower B (Phase 2)", "quorvelin-tower-b--phase-2-"],
  ["Site_A.v2", "quorvelin-site-a-v2"],
  ["Café Ürün", "quorvelin-caf---r-n"],
  ["Bridge \u{1F309}", "quorvelin-bridge--"],
  ["", "quorvelin-"],
])("file name of %j is %j", (name, expected) => {
  expect(exportFileName(name)).toBe(expected);
});

describe("snapshot entries", () => {
  test("keep the order of the stored text, integer-like keys included", () => {
    const text =
      '{ "Forecast": "2026-05-01", "2025": "Q4", "nested": {"9": 1, "b": [2, {"c": 3}]},' +
      ' "10": null, "quote \\" , key": "a, b: c", "1": true }';
    expect(topLevelKeys(text)).toEqual(["Forecast", "2025", "nested", "10", 'quote " , key', "1"]);
    expect(snapshotEntries(text)).toEqual([
      ["Forecast", "2026-05-01"],
      ["2025", "Q4"],
      ["nested", { 9: 1, b: [2, { c: 3 }] }],
      ["10", null],
      ['quote " , key', "a, b: c"],
      ["1", true],
    ]);
  });

  test("a key given twice stays where it first stood, with the value read last", () => {
    expect(snapshotEntries('{"a": 1, "b": 2, "a": 3}')).toEqual([
      ["a", 3],
      ["b", 2],
    ]);
  });

  test.each([
    ["an already parsed record", { x: "1", y: 2 }, [["x", "1"], ["y", 2]]],
    ["a list", '["p", "q"]', [["0", "p"], ["1", "q"]]],
    ["a text", '"ab"', [["0", "a"], ["1", "b"]]],
    ["a number", "42", []],
    ["a truth value", "true", []],
    ["an empty record", "{}", []],
  ])("%s", (_, data, expected) => {
    expect(snapshotEntries(data)).toEqual(expected);
  });

  test.each([
    ["null", "null"],
    ["text that is not JSON", "{label: 1}"],
  ])("%s fails", (_, data) => {
    expect(() => snapshotEntries(data)).toThrow();
  });
});

test("a table holds the first 20 entries, an absent value as an empty cell", () => {
  const entries = Array.from({ length: 25 }, (_, at) => [`L${at}`, at === 3 ? null : at]);
  const rows = tableRows(entries);
  expect(rows).toHaveLength(20);
  expect(rows.at(-1)[0].text).toBe("L19");
  expect(rows[3][1].text).toBe("");
  expect(rows[4][1].text).toBe("4");
  expect(rows[0][0].options).toMatchObject({ fontFace: "Source Sans Pro", bold: true, color: "1A1A18" });
  expect(rows[0][1].options).toMatchObject({ fontFace: "Source Code Pro", color: "6B6965" });
});

const project = {
  id: "p1",
  name: "Tower B (Phase 2)",
  dataDate: "2026-03-31",
  lockStates: [
    { panel_number: 1, is_locked: true },
    { panel_number: 2, is_locked: false },
    { panel_number: 4, is_locked: true },
  ],
};

async function deckParts(bytes) {
  const zip = await JSZip.loadAsync(bytes);
  const slideNames = Object.keys(zip.files)
    .filter((name) => /^ppt\/slides\/slide\d+\.xml$/.test(name))
    .sort();
  return {
    core: await zip.file("docProps/core.xml").async("string"),
    slides: await Promise.all(slideNames.map((name) => zip.file(name).async("string"))),
  };
}

test("the deck has one slide per item with its band texts, title and table", async () => {
  const many = Object.fromEntries(Array.from({ length: 25 }, (_, at) => [`Row ${at}`, `v${at}`]));
  const bytes = await buildDeck(PptxGenJS, project, [
    { panel: 1, entries: Object.entries(many) },
    { panel: 7, entries: [] },
  ]);
  const { core, slides } = await deckParts(bytes);
  expect(core).toContain("<dc:creator>Quorvelin</dc:creator>");
  expect(core).toContain("<dc:title>Tower B (Phase 2)</dc:title>");
  expect(slides).toHaveLength(2);
  const [first, second] = slides;
  for (const text of ["Quorvelin", "Tower B (Phase 2)", "When Will I Finish?", "DD: 2026-03-31"]) {
    expect(first).toContain(text);
  }
  expect(first.match(/<a:tr /g)).toHaveLength(20);
  expect(first).toContain("Row 19");
  expect(first).not.toContain("Row 20");
  expect(second).toContain("Panel 7");
  expect(second).not.toContain("<a:tbl>");
});

describe("an export", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    toast.current = null;
  });
  afterEach(() => vi.resetAllMocks());

  test("with no folder chosen ends without a message or a request", async () => {
    bridge.openExportDialog.mockResolvedValue({ directory_path: "" });
    await exportToPowerPoint(project);
    expect(bridge.getLockSnapshot).not.toHaveBeenCalled();
    expect(toast.current).toBeNull();
  });

  test("asks each locked panel in turn and writes a slide for each snapshot", async () => {
    bridge.openExportDialog.mockResolvedValue({ directory_path: "/decks" });
    bridge.getLockSnapshot.mockImplementation(async (_, panel) => ({
      snapshot: panel === 4 ? { snapshot_data: '{"Open actions": "3"}' } : null,
    }));
    bridge.exportPptx.mockResolvedValue({ output_path: "/decks/quorvelin-tower-b--phase-2-.pptx" });
    await exportToPowerPoint(project);
    expect(bridge.getLockSnapshot.mock.calls).toEqual([
      ["p1", 1],
      ["p1", 4],
    ]);
    const [projectId, folder, buffer, filename] = bridge.exportPptx.mock.calls[0];
    expect([projectId, folder, filename]).toEqual(["p1", "/decks", "quorvelin-tower-b--phase-2-"]);
    expect(Array.isArray(buffer)).toBe(true);
    const { slides } = await deckParts(new Uint8Array(buffer));
    expect(slides).toHaveLength(1);
    expect(slides[0]).toContain("What Should I Do?");
    expect(toast.current).toEqual({
      text: "Exported to /decks/quorvelin-tower-b--phase-2-.pptx",
      type: "success",
      reason: "",
    });
  });

  test("without any snapshot shows its error and writes nothing", async () => {
    bridge.openExportDialog.mockResolvedValue({ directory_path: "/decks" });
    bridge.getLockSnapshot.mockResolvedValue({ snapshot: null });
    await exportToPowerPoint(project);
    expect(bridge.exportPptx).not.toHaveBeenCalled();
    expect(toast.current).toEqual({ text: "No snapshot data found for locked panels.", type: "error", reason: "" });
  });

  test.each([
    [
      "a refused folder",
      () => bridge.exportPptx.mockRejectedValue({ code: "EXPORT_DIRECTORY_NOT_FOUND", message: "The export directory does not exist.", detail: null }),
      "The export directory does not exist.",
    ],
    [
      "a refused write",
      () => bridge.exportPptx.mockRejectedValue({ code: "DATABASE_ERROR", message: "A database error occurred.", detail: "Write export file: No space left on device" }),
      "A database error occurred. Write export file: No space left on device",
    ],
    [
      "a snapshot that is not JSON",
      () => bridge.getLockSnapshot.mockResolvedValue({ snapshot: { snapshot_data: "{" } }),
      expect.stringMatching(/JSON/),
    ],
  ])("that fails on %s shows the failure toast with its reason and logs", async (_, arrange, reason) => {
    bridge.openExportDialog.mockResolvedValue({ directory_path: "/missing" });
    bridge.getLockSnapshot.mockResolvedValue({ snapshot: { snapshot_data: '{"a": 1}' } });
    arrange();
    await exportToPowerPoint(project);
    expect(toast.current).toEqual({ text: "Export failed. Check the console for details.", type: "error", reason });
    expect(console.error.mock.calls[0][0]).toBe("[AppShell] Export failed:");
  });
});
