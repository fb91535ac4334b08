// The programme-by-phase chart of the finish panel, drawn at the size of its box, one unit a
// pixel: however many segments chunking gives (up to ten, a few more at worst) the chart keeps
// the panel's width and its text keeps its size, and the rows share the height. Below
// MIN_PITCH a row would get too tight for its text, so the drawing grows taller than the box
// and the box scrolls. Labels longer than the label column are cut with an ellipsis; the full
// label is the row's tooltip.
//
// Across: the label column, then the plot, whose time window runs from the earliest segment
// start to the latest segment finish, then room for the percentages and the last time label.
// Down: the time labels, the "DD" label, the rows, the legend (and, when the data date lies
// outside the window, a note of it at the legend's left).

import { addDays, parseDateTime, roundHalfUp } from "./numbers.js";
import { timeTicks } from "./timeAxis.js";

export const PHASE_TEXT = { tick: 10, label: 13, smallLabel: 11, percent: 11, legend: 10 };

const LABEL_COLUMN = 180;
const RIGHT_ROOM = 40;
const ROWS_TOP = 30;
const LEGEND_ROOM = 22;
const MAX_PITCH = 50;
export const MIN_PITCH = 18;
// Rows at least this far apart take the larger label text.
const ROOMY_PITCH = 30;

const LEGEND = [
  { colour: "#E2E0DA", label: "Baseline" },
  { colour: "#047857", label: "Actual" },
  { colour: "#B91C1C", label: "Forecast (critical)" },
  { colour: "#D97706", label: "Forecast (high)" },
];

export function phaseWindow(segments, dataDate) {
  const known = (list) => list.filter((ms) => ms !== null);
  const starts = known(segments.map((segment) => parseDateTime(segment.earliest_start)));
  const finishes = known(segments.map((segment) => parseDateTime(segment.latest_finish)));
  if (starts.length === 0 || finishes.length === 0) {
    // Without segments the frame shows the year from the data date.
    const from = parseDateTime(dataDate ?? "");
    return from === null ? null : { start: from, end: addDays(from, 365) };
  }
  // A reduce, not a spread: the lists are short, but a spread has a limit.
  const start = starts.reduce((a, b) => Math.min(a, b));
  const end = finishes.reduce((a, b) => Math.max(a, b));
  return { start, end: end > start ? end : addDays(start, 1) };
}

// The frame of a chart of `count` rows in a box `width` by `height`; `measure(text, size)` gives
// the width of a text in the chart's sans-serif face.
export function phaseFrame({ width, height }, count, window, measure) {
  const plot = { left: LABEL_COLUMN, right: Math.max(LABEL_COLUMN + 1, width - RIGHT_ROOM) };
  const free = height - ROWS_TOP - LEGEND_ROOM;
  const pitch = count === 0 ? 0 : Math.min(MAX_PITCH, Math.max(MIN_PITCH, free / count));
  const rowsBottom = ROWS_TOP + Math.max(free, pitch * count);
  const drawnHeight = rowsBottom + LEGEND_ROOM;
  const ticks = timeTicks(window, { width: plot.right - plot.left, fontSize: PHASE_TEXT.tick, overhang: RIGHT_ROOM }).map(
    (tick) => ({ x: plot.left + tick.x, text: tick.text }),
  );
  return {
    width,
    height: drawnHeight,
    plot,
    pitch,
    gridBottom: rowsBottom,
    labelSize: pitch >= ROOMY_PITCH || count === 0 ? PHASE_TEXT.label : PHASE_TEXT.smallLabel,
    ticks,
    legend: legendItems(plot.right, drawnHeight, measure),
  };
}

// The legend ends at the plot's right edge: a 10 by 6 swatch, 4 units, the label, 16 units.
function legendItems(right, height, measure) {
  const widths = LEGEND.map((item) => 14 + measure(item.label, PHASE_TEXT.legend) + 16);
  let x = right - widths.reduce((a, b) => a + b, 0) + 16;
  return LEGEND.map((item, i) => {
    const placed = { ...item, x, y: height - 14 };
    x += widths[i];
    return placed;
  });
}

export function xOf(frame, window, text) {
  const ms = parseDateTime(text ?? "");
  const { left, right } = frame.plot;
  if (!window || ms === null) return left;
  const fraction = Math.min(1, Math.max(0, (ms - window.start) / (window.end - window.start)));
  return left + (right - left) * fraction;
}

// Where the data-date line stands: `{ x }` inside the window; outside it the line would sit on
// an edge and read as another date, so the legend names the date instead (`{ note }`); null
// without a readable date.
export function dataDateMark(frame, window, dataDate) {
  const ms = parseDateTime(dataDate ?? "");
  if (!window || ms === null) return null;
  const side = ms < window.start ? "before" : ms > window.end ? "after" : null;
  if (side === null) return { x: xOf(frame, window, dataDate) };
  const day = new Date(ms).toISOString().slice(0, 10);
  return { note: `Data date ${day}, ${side} this chart`, x: frame.plot.left, y: frame.height - 8 };
}

const SEVERITY_COLOURS = {
  Critical: "#B91C1C",
  High: "#D97706",
  Moderate: "#CA8A04",
  Low: "#65A30D",
  Healthy: "#9E9C96",
};

const severityColour = (severity) => SEVERITY_COLOURS[severity] ?? "#6B6965";

function progressColour(fraction) {
  if (fraction >= 0.99) return "#047857";
  if (fraction >= 0.5) return "#C2410C";
  return "#B91C1C";
}

// `text` cut, with an ellipsis, to what `measure` (text to width) fits in `room`.
export function fitText(text, room, measure) {
  if (measure(text) <= room) return text;
  const chars = [...text];
  let kept = chars.length;
  while (kept > 0 && measure(`${chars.slice(0, kept).join("").trimEnd()}\u2026`) > room) kept -= 1;
  return `${chars.slice(0, kept).join("").trimEnd()}\u2026`;
}

// The drawing of segment `index`: its row is `frame.pitch` high, the forecast bar centred on
// it and the baseline bar just above; both bars and the gap shrink with the row.
export function phaseRow(segment, index, frame, window, measure) {
  const centre = ROWS_TOP + frame.pitch * (index + 0.5);
  const forecastHeight = Math.min(14, Math.max(6, roundHalfUp(frame.pitch * 0.3)));
  const baselineHeight = Math.min(8, Math.max(3, roundHalfUp(frame.pitch * 0.16)));
  const colour = severityColour(segment.float_severity);
  const start = xOf(frame, window, segment.earliest_start);
  const width = Math.max(4, xOf(frame, window, segment.latest_finish) - start);
  const fraction = segment.percent_complete ?? 0;
  const forecastY = centre - forecastHeight / 2;
  const row = {
    centre,
    rule: index > 0 ? centre - frame.pitch / 2 : null,
    label: fitText(segment.label ?? "", LABEL_COLUMN - 8, (text) => measure(text, frame.labelSize)),
    title: segment.label ?? "",
    baseline: null,
    forecast: { x: start, y: forecastY, width, height: forecastHeight, colour },
    progress: null,
    percent: { x: start + width + 6, y: centre + 4, text: `${roundHalfUp(fraction * 100)}%`, colour },
  };
  if (segment.baseline_start && segment.baseline_finish) {
    const baselineStart = xOf(frame, window, segment.baseline_start);
    row.baseline = {
      x: baselineStart,
      y: forecastY - 1 - baselineHeight,
      width: Math.max(4, xOf(frame, window, segment.baseline_finish) - baselineStart),
      height: baselineHeight,
    };
  }
  if (width * fraction > 0) {
    row.progress = { ...row.forecast, width: width * fraction, colour: progressColour(fraction) };
  }
  return row;
}
