// The labels of the page's time axes. Each label names one calendar interval (a day, a week
// from Monday, a month, a quarter, a half year, a year or a run of years) and is written from
// the position where that interval starts towards the right. The unit is the finest whose
// labels keep clear of each other on the axis, at most MAX_LABELS of them, so a short span gets
// few fine labels and a long one coarse ones, and no two labels name the same interval.
// Dates are UTC milliseconds, so no label depends on the machine's time zone.

import { MONTHS } from "./numbers.js";

const DAY_MS = 86400000;
export const MAX_LABELS = 8;

// Space kept between one label's end and the next label's start, in the axis's units.
const LABEL_GAP = 8;

// The width of the widest label any unit writes ("17 Apr", "Apr'25"), six characters of the
// monospaced face, whose advance is six tenths of its size.
export const labelWidth = (fontSize) => 6 * fontSize * 0.6;

const year2 = (date) => String(date.getUTCFullYear() % 100).padStart(2, "0");

const days = {
  floor: (ms) => Math.floor(ms / DAY_MS) * DAY_MS,
  next: (ms) => ms + DAY_MS,
  text: (ms) => {
    const date = new Date(ms);
    return `${date.getUTCDate()} ${MONTHS[date.getUTCMonth()]}`;
  },
};

const weeks = {
  // 1 January 1970 was a Thursday: day numbers shifted by three count weeks from Monday.
  floor: (ms) => (Math.floor((ms / DAY_MS + 3) / 7) * 7 - 3) * DAY_MS,
  next: (ms) => ms + 7 * DAY_MS,
  text: days.text,
};

function months(count, text) {
  return {
    floor: (ms) => {
      const date = new Date(ms);
      const month = date.getUTCMonth();
      return Date.UTC(date.getUTCFullYear(), month - (month % count), 1);
    },
    next: (ms) => {
      const date = new Date(ms);
      return Date.UTC(date.getUTCFullYear(), date.getUTCMonth() + count, 1);
    },
    text: (ms) => text(new Date(ms)),
  };
}

function years(count) {
  return {
    floor: (ms) => {
      const year = new Date(ms).getUTCFullYear();
      return Date.UTC(year - (((year % count) + count) % count), 0, 1);
    },
    next: (ms) => Date.UTC(new Date(ms).getUTCFullYear() + count, 0, 1),
    text: (ms) => String(new Date(ms).getUTCFullYear()),
  };
}

const UNITS = [
  days,
  weeks,
  months(1, (date) => `${MONTHS[date.getUTCMonth()]}'${year2(date)}`),
  months(3, (date) => `Q${date.getUTCMonth() / 3 + 1}'${year2(date)}`),
  months(6, (date) => `H${date.getUTCMonth() / 6 + 1}'${year2(date)}`),
  years(1),
  years(2),
  years(5),
  years(10),
  years(50),
  years(100),
];

// The starts of `unit` inside the window, as positions on an axis `width` wide; a label that
// would run past `limit` is left out.
function startsWithin(unit, window, width, limit, textWidth) {
  const span = window.end - window.start;
  const starts = [];
  let ms = unit.floor(window.start);
  if (ms < window.start) ms = unit.next(ms);
  for (; ms <= window.end && starts.length <= MAX_LABELS; ms = unit.next(ms)) {
    const x = ((ms - window.start) / span) * width;
    if (x + textWidth <= limit) starts.push({ ms, x, text: unit.text(ms) });
  }
  return starts;
}

const clearOfEachOther = (starts, textWidth) =>
  starts.every((tick, i) => i === 0 || tick.x - starts[i - 1].x >= textWidth + LABEL_GAP);

// The ticks of an axis `width` wide over `window` ({start, end}), each {ms, x, text}, x
// measured from the axis's start. Labels are monospaced at `fontSize` and may reach `overhang`
// past the axis's end. A window that holds no interval's start (less than a day) gets one
// label, the day it lies in, at its start; no window or an empty one gets none.
export function timeTicks(window, { width, fontSize, overhang = 0 }) {
  if (!window || !(window.end > window.start) || !(width > 0)) return [];
  const textWidth = labelWidth(fontSize);
  const limit = width + overhang;
  for (const unit of UNITS) {
    const starts = startsWithin(unit, window, width, limit, textWidth);
    if (starts.length > 0 && starts.length <= MAX_LABELS && clearOfEachOther(starts, textWidth)) {
      return starts;
    }
  }
  const coarsest = startsWithin(UNITS.at(-1), window, width, limit, textWidth);
  if (coarsest.length > 0) return coarsest.slice(0, 1);
  return [{ ms: window.start, x: 0, text: days.text(window.start) }];
}

// One short label per period date (UTC milliseconds or null): the month ("Aug") while that
// tells the periods apart, else the month and year ("Aug'13"), else the day and month
// ("3 Aug"), else the day, month and year ("3 Aug'13"). A null date reads `unknown`.
export function periodLabels(dates, unknown) {
  const forms = [
    (date) => MONTHS[date.getUTCMonth()],
    (date) => `${MONTHS[date.getUTCMonth()]}'${year2(date)}`,
    (date) => `${date.getUTCDate()} ${MONTHS[date.getUTCMonth()]}`,
    (date) => `${date.getUTCDate()} ${MONTHS[date.getUTCMonth()]}'${year2(date)}`,
  ];
  const distinctDays = new Set(dates.filter((ms) => ms !== null).map((ms) => days.floor(ms)));
  const write = (form) => dates.map((ms) => (ms === null ? unknown : form(new Date(ms))));
  for (const form of forms) {
    const labels = write(form);
    const known = labels.filter((_, i) => dates[i] !== null);
    if (new Set(known).size === distinctDays.size) return labels;
  }
  return write(forms.at(-1));
}
