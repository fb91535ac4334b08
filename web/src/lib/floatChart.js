// The float erosion chart of the driver panel: the critical path's float per period, in
// working days (hours / 8), drawn in a box of the size the page gives it, one unit a pixel,
// so its 9-pixel labels stay 9 pixels. The value axis takes in negative float as well as
// positive, always shows zero (the critical line) and five days, and is cut in four equal steps
// of a round size. Periods stand at their data dates; the time axis names the intervals that
// start under the plot.

import { parseDateTime, roundHalfUp } from "./numbers.js";
import { timeTicks } from "./timeAxis.js";

// The labels' size, --size-svg-label.
const FLOAT_FONT = 9;

// Room around the plot: day labels to its left, time labels below, "CP" and "5d" to its right
// (clear of the last point's dot).
const MARGIN = { left: 42, right: 24, top: 18, bottom: 22 };
const STEPS = 4;
const ROUND_STEPS = [1, 2, 4, 5, 10];

// The smallest round step (1, 2, 4, 5 or 10 times a power of ten days) that covers `span` in
// STEPS steps.
function roundStep(span) {
  const raw = span / STEPS;
  const power = 10 ** Math.floor(Math.log10(raw));
  return power * ROUND_STEPS.find((step) => step * power >= raw - 1e-9);
}

// The value range: zero and at least eight days are always in view, so the five-day line is.
export function valueAxis(values) {
  const low = Math.min(0, ...values);
  const high = Math.max(8, ...values);
  let step = roundStep(high - low);
  let bottom = Math.floor(low / step) * step;
  while (bottom + STEPS * step < high) {
    step = roundStep((high - bottom) * 1.0001);
    bottom = Math.floor(low / step) * step;
  }
  return { bottom, top: bottom + STEPS * step, step };
}

const dayText = (days) => `${roundHalfUp(days)}d`;

// The drawing of `points` (the trending result's float points, oldest first) in a box
// `width` by `height`.
export function floatChart(points, { width, height }) {
  const plot = {
    left: MARGIN.left,
    right: Math.max(MARGIN.left + 1, width - MARGIN.right),
    top: MARGIN.top,
    bottom: Math.max(MARGIN.top + 1, height - MARGIN.bottom),
  };
  const values = points.map((point) => (point.critical_path_float_hours ?? 0) / 8);
  const axis = valueAxis(values);
  const y = (days) => plot.bottom - ((days - axis.bottom) / (axis.top - axis.bottom)) * (plot.bottom - plot.top);
  const plotWidth = plot.right - plot.left;

  const dates = points.map((point) => parseDateTime(point.data_date));
  const dated = dates.every((ms) => ms !== null) && points.length > 1 && dates.at(-1) > dates[0];
  const window = dated ? { start: dates[0], end: dates.at(-1) } : null;
  const xAt = (i) => {
    if (points.length === 1) return plot.left + plotWidth / 2;
    const fraction = dated ? (dates[i] - window.start) / (window.end - window.start) : i / (points.length - 1);
    return plot.left + fraction * plotWidth;
  };

  return {
    plot,
    zeroY: y(0),
    fiveDayY: y(5),
    ticks: Array.from({ length: STEPS + 1 }, (_, i) => {
      const days = axis.top - i * axis.step;
      return { y: y(days), text: dayText(days), zero: days === 0 };
    }),
    timeTicks: timeTicks(window, { width: plotWidth, fontSize: FLOAT_FONT, overhang: MARGIN.right }).map((tick) => ({
      x: plot.left + tick.x,
      text: tick.text,
    })),
    points: points.map((_, i) => ({
      x: xAt(i),
      y: y(values[i]),
      value: dayText(values[i]),
      labelled: i < points.length - 1 && i % 2 === 1,
    })),
  };
}

// The filled area between the float line and the zero line.
export function floatArea(chart) {
  const { points, zeroY } = chart;
  if (points.length < 2) return "";
  return `M${points[0].x},${zeroY} ${points.map(({ x, y }) => `L${x},${y}`).join(" ")} L${points.at(-1).x},${zeroY} Z`;
}
