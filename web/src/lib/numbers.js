// Rounding and the short forms of days, money, months and dates that the question panels share.
// Dates are read from their text and handled as UTC day numbers, so nothing a panel shows
// depends on the machine's time zone or locale.

export const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

const DAY_MS = 86400000;

// The nearest whole number, halves upwards: 2.5 gives 3, -2.5 gives -2.
export const roundHalfUp = (value) => Math.floor(value + 0.5);

// `value` with a fixed count of decimals, a half-way value going to the larger one. The
// half-way test is made on the number as written (1.005 is half-way), not on its binary
// neighbour. Exactly zero is written unsigned; a negative value that rounds to zero keeps its
// minus sign (-0.0).
export function fixed(value, decimals) {
  if (!Number.isFinite(value)) return String(value);
  if (value === 0) return (0).toFixed(decimals);
  const written = String(Math.abs(value));
  const scaled = written.includes("e")
    ? Math.abs(value) * 10 ** decimals
    : Number(`${written}e${decimals}`);
  const magnitude = value < 0 ? Math.ceil(scaled - 0.5) : Math.round(scaled);
  const text = (magnitude / 10 ** decimals).toFixed(decimals);
  return value < 0 ? `-${text}` : text;
}

// A number of days in its shortest unit: +7d, -3w, +2m (30-day months, 7-day weeks).
export function fmtDays(days) {
  const sign = days > 0 ? "+" : days < 0 ? "-" : "";
  const a = Math.abs(days);
  if (a >= 60) return `${sign}${roundHalfUp(a / 30)}m`;
  if (a >= 14) return `${sign}${roundHalfUp(a / 7)}w`;
  return `${sign}${a}d`;
}

// A short money text that ignores the sign; the unit is chosen before rounding, so 999,999
// reads $1000K.
export function fmtMoney(amount) {
  const a = Math.abs(amount);
  if (a >= 1000000) return `$${fixed(a / 1000000, 1)}M`;
  if (a >= 1000) return `$${fixed(a / 1000, 0)}K`;
  return `$${fixed(a, 0)}`;
}

const DATE_TEXT = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?/;

// Milliseconds since the epoch of a "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM[:SS]" text read as UTC,
// or null when the text is no such date.
export function parseDateTime(text) {
  const match = typeof text === "string" ? DATE_TEXT.exec(text) : null;
  if (!match) return null;
  const [, year, month, day, hours = "0", minutes = "0", seconds = "0"] = match.map((part) =>
    part === undefined ? undefined : Number(part),
  );
  if (month < 1 || month > 12 || day < 1 || day > 31) return null;
  const ms = Date.UTC(year, month - 1, day, hours, minutes, seconds);
  return new Date(ms).getUTCDate() === day ? ms : null;
}

export const daysBetween = (fromMs, toMs) => (toMs - fromMs) / DAY_MS;

export const addDays = (ms, days) => ms + days * DAY_MS;

// Points of a sparkline in a box: the first and last value at the side margins, the largest
// value at the top margin and the smallest at the bottom one, both coordinates rounded to whole
// units; one value sits at the centre.
export function sparklinePoints(values, { width, height, padX, padY }) {
  if (values.length === 0) return [];
  if (values.length === 1) return [{ x: width / 2, y: height / 2 }];
  const min = Math.min(...values);
  const range = Math.max(...values) - min || 1;
  const spanX = width - 2 * padX;
  const spanY = height - 2 * padY;
  return values.map((value, i) => ({
    x: roundHalfUp(padX + (i * spanX) / (values.length - 1)),
    y: roundHalfUp(padY + spanY - ((value - min) / range) * spanY),
  }));
}

export const pointsAttr = (points) => points.map(({ x, y }) => `${x},${y}`).join(" ");

// "s" for a count other than one.
export const plural = (count) => (count === 1 ? "" : "s");
