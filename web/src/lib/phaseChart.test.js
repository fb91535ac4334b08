import { afterAll, describe, expect, test } from "vitest";
import { MIN_PITCH, PHASE_TEXT, dataDateMark, fitText, phaseFrame, phaseRow, phaseWindow, xOf } from "./phaseChart.js";

// The chart's box in the finish panel: the panel's width and what is left of its height.
const BOX = { width: 1184, height: 240 };
// Text as wide as 0.6 of its size per character.
const measure = (text, size) => [...text].length * size * 0.6;

const segments = [
  { label: "A", earliest_start: "2026-01-01", latest_finish: "2026-06-01", percent_complete: 0, float_severity: "Critical" },
  { label: "B", earliest_start: "2026-03-01", latest_finish: "2026-11-07", percent_complete: 0.5, float_severity: "High", baseline_start: "2025-06-01", baseline_finish: "2025-07-01" },
];

const many = (count) =>
  Array.from({ length: count }, (_, i) => ({
    label: `Segment ${i + 1}`,
    earliest_start: `2026-0${1 + (i % 9)}-01`,
    latest_finish: "2026-12-01",
    percent_complete: 0.2,
    float_severity: "Moderate",
  }));

describe("phase chart frame", () => {
  const window = phaseWindow(segments, "2026-02-01");

  test("the window spans the segments and clamps dates outside it", () => {
    const frame = phaseFrame(BOX, 2, window, measure);
    expect(frame.plot).toEqual({ left: 180, right: 1144 });
    expect(xOf(frame, window, "2026-01-01")).toBe(180);
    expect(xOf(frame, window, "2026-11-07")).toBe(1144);
    expect(xOf(frame, window, "2020-01-01")).toBe(180);
    expect(xOf(frame, window, "2031-01-01")).toBe(1144);
  });

  // Five labels at the fifths of a short window once named one month three times.
  test("time labels name each interval once, where it starts", () => {
    const frame = phaseFrame(BOX, 2, window, measure);
    expect(frame.ticks).toEqual([
      { x: 180, text: "Q1'26" },
      { x: 180 + (964 * 90) / 310, text: "Q2'26" },
      { x: 180 + (964 * 181) / 310, text: "Q3'26" },
      { x: 180 + (964 * 273) / 310, text: "Q4'26" },
    ]);
    const short = phaseWindow([{ earliest_start: "2025-04-03", latest_finish: "2025-05-20" }], "");
    expect(phaseFrame(BOX, 1, short, measure).ticks.map((tick) => tick.text)).toEqual(["7 Apr", "14 Apr", "21 Apr", "28 Apr", "5 May", "12 May", "19 May"]);
  });

  test.each([1, 2, 5, 8, 10])("%d segments keep the panel's width and fit its height", (count) => {
    const frame = phaseFrame(BOX, count, phaseWindow(many(count), ""), measure);
    expect(frame.width).toBe(1184);
    expect(frame.height).toBe(BOX.height);
    expect(frame.pitch).toBeGreaterThanOrEqual(MIN_PITCH);
    expect(frame.labelSize).toBeGreaterThanOrEqual(PHASE_TEXT.smallLabel);
    expect(frame.legend.at(-1).x).toBeLessThan(frame.plot.right);
  });

  test("rows that would be too tight make the drawing taller than its box", () => {
    const frame = phaseFrame({ width: 1184, height: 200 }, 12, phaseWindow(many(12), ""), measure);
    expect(frame.pitch).toBe(MIN_PITCH);
    expect(frame.height).toBe(30 + 12 * MIN_PITCH + 22);
  });

  test("without segments the frame shows the year from the data date", () => {
    const empty = phaseWindow([], "2026-01-15");
    const frame = phaseFrame(BOX, 0, empty, measure);
    expect(xOf(frame, empty, "2026-01-15")).toBe(180);
    expect(frame.ticks.map((tick) => tick.text)).toEqual(["Q2'26", "Q3'26", "Q4'26", "Q1'27"]);
    expect(phaseFrame(BOX, 0, phaseWindow([], ""), measure).ticks).toEqual([]);
  });
});

describe("the data-date line", () => {
  const window = phaseWindow(segments, "");
  const frame = phaseFrame(BOX, 2, window, measure);

  // The window runs from 2026-01-01 to 2026-11-07: both ends are still inside it.
  test.each([
    ["2026-01-01", { x: 180 }],
    ["2026-11-07T00:00", { x: 1144 }],
    ["2025-12-31", { note: "Data date 2025-12-31, before this chart", x: 180, y: BOX.height - 8 }],
    ["2026-11-08 08:00", { note: "Data date 2026-11-08, after this chart", x: 180, y: BOX.height - 8 }],
    ["", null],
    [null, null],
  ])("a data date of %j", (dataDate, mark) => {
    expect(dataDateMark(frame, window, dataDate)).toEqual(mark);
  });

  test("without a window there is no line", () => {
    expect(dataDateMark(frame, null, "2026-02-01")).toBeNull();
  });
});

describe("phase chart rows", () => {
  const window = phaseWindow(segments, "2026-02-01");
  const frame = phaseFrame(BOX, 2, window, measure);

  test("rows carry their bars, progress and percentage", () => {
    const first = phaseRow(segments[0], 0, frame, window, measure);
    expect(first).toMatchObject({ rule: null, baseline: null, progress: null, label: "A", title: "A" });
    expect(first.percent.text).toBe("0%");
    const second = phaseRow(segments[1], 1, frame, window, measure);
    expect(second.rule).toBeCloseTo(second.centre - frame.pitch / 2);
    expect(second.baseline).toMatchObject({ x: 180, width: 4 });
    expect(second.baseline.y + second.baseline.height).toBeLessThan(second.forecast.y);
    expect(second.forecast.colour).toBe("#D97706");
    expect(second.progress.width).toBeCloseTo(second.forecast.width / 2);
    expect(second.progress.colour).toBe("#C2410C");
    expect(second.percent).toMatchObject({ x: 1150, text: "50%" });
  });

  test("ten rows stay inside the box, each with room for its bars", () => {
    const ten = many(10).map((segment) => ({ ...segment, baseline_start: "2026-01-01", baseline_finish: "2026-02-01" }));
    const tenWindow = phaseWindow(ten, "");
    const tenFrame = phaseFrame(BOX, 10, tenWindow, measure);
    const rows = ten.map((segment, i) => phaseRow(segment, i, tenFrame, tenWindow, measure));
    rows.forEach((row, i) => {
      const top = row.baseline.y;
      const bottom = row.forecast.y + row.forecast.height;
      expect(top).toBeGreaterThanOrEqual(i === 0 ? 26 : rows[i - 1].forecast.y + rows[i - 1].forecast.height);
      expect(bottom).toBeLessThanOrEqual(tenFrame.gridBottom);
    });
  });

  test("a long label is cut with an ellipsis and kept whole as the tooltip", () => {
    const label = "Mechanical, electrical and plumbing first fix, levels 1 to 4";
    const row = phaseRow({ ...segments[0], label }, 0, frame, window, measure);
    expect(row.title).toBe(label);
    expect(row.label.endsWith("\u2026")).toBe(true);
    expect(measure(row.label, frame.labelSize)).toBeLessThanOrEqual(172);
    expect(label.startsWith(row.label.slice(0, -1))).toBe(true);
  });
});

describe("fitting text", () => {
  const width = (text) => [...text].length * 10;
  test.each([
    ["Short", 100, "Short"],
    ["Exactly ten", 110, "Exactly ten"],
    ["Much too long a label", 100, "Much too\u2026"],
    ["Cut at a space", 70, "Cut at\u2026"],
    ["Wide", 5, "\u2026"],
  ])("%j in %d", (text, room, fitted) => expect(fitText(text, room, width)).toBe(fitted));
});

describe("time zones", () => {
  const original = process.env.TZ;
  afterAll(() => {
    process.env.TZ = original;
  });

  test("the window and its labels read the same in every zone", () => {
    const seen = ["Pacific/Kiritimati", "Pacific/Pago_Pago", "Europe/London"].map((zone) => {
      process.env.TZ = zone;
      const window = phaseWindow([{ earliest_start: "2026-01-01", latest_finish: "2026-12-31" }], "2026-03-31");
      const frame = phaseFrame(BOX, 1, window, measure);
      return [frame.ticks, xOf(frame, window, "2026-03-31")];
    });
    expect(seen[1]).toEqual(seen[0]);
    expect(seen[2]).toEqual(seen[0]);
    expect(seen[0][0].map((tick) => tick.text)).toEqual(["Q1'26", "Q2'26", "Q3'26", "Q4'26"]);
  });
});
