import { describe, expect, test } from "vitest";
import { MAX_LABELS, labelWidth, periodLabels, timeTicks } from "./timeAxis.js";

const day = (text) => Date.parse(`${text}T00:00:00Z`);
const window = (from, to) => ({ start: day(from), end: day(to) });
const texts = (ticks) => ticks.map((tick) => tick.text);

// The phase chart's axis: about 900 px, 10 px labels; the driver table's: 260 units, 9 units.
const wide = { width: 900, fontSize: 10 };
const narrow = { width: 260, fontSize: 9, overhang: 40 };

describe("time axis ticks", () => {
  test.each([
    ["a five-week project gets its weeks", window("2025-04-03", "2025-05-08"), wide, ["7 Apr", "14 Apr", "21 Apr", "28 Apr", "5 May"]],
    ["two months on a narrow axis get their months", window("2013-10-10", "2013-12-20"), narrow, ["Nov'13", "Dec'13"]],
    ["a year and a half gets quarters", window("2026-06-01", "2027-12-15"), wide, ["Q3'26", "Q4'26", "Q1'27", "Q2'27", "Q3'27", "Q4'27"]],
    ["seven months get their months, the last too near the end left out", window("2026-06-01", "2027-01-01"), wide, ["Jun'26", "Jul'26", "Aug'26", "Sep'26", "Oct'26", "Nov'26", "Dec'26"]],
    ["room past the end keeps the last label", window("2026-06-01", "2027-01-01"), { ...wide, overhang: 40 }, ["Jun'26", "Jul'26", "Aug'26", "Sep'26", "Oct'26", "Nov'26", "Dec'26", "Jan'27"]],
    ["six years get their years", window("2020-03-01", "2026-02-01"), wide, ["2021", "2022", "2023", "2024", "2025"]],
    ["forty years get runs of five", window("1990-06-01", "2030-06-01"), wide, ["1995", "2000", "2005", "2010", "2015", "2020", "2025"]],
  ])("%s", (_, span, axis, expected) => expect(texts(timeTicks(span, axis))).toEqual(expected));

  test("each label stands where its interval starts", () => {
    const span = window("2025-04-03", "2025-05-08");
    const ticks = timeTicks(span, wide);
    expect(ticks[0]).toEqual({ ms: day("2025-04-07"), x: (4 / 35) * 900, text: "7 Apr" });
  });

  // Windows of a few hours to decades on axes from 120 to 1000 units: labels are distinct,
  // ascending, clear of each other, within the window, and each at an interval's start.
  test("no label repeats, crowds another or runs past the axis", () => {
    const base = day("2024-01-01");
    for (const spanDays of [0.2, 1, 3, 9, 20, 45, 70, 120, 200, 400, 800, 1500, 4000, 20000]) {
      for (const offsetDays of [0, 13.5, 200]) {
        for (const width of [120, 260, 400, 1000]) {
          const start = base + offsetDays * 86400000;
          const span = { start, end: start + spanDays * 86400000 };
          const textWidth = labelWidth(9);
          const ticks = timeTicks(span, { width, fontSize: 9 });
          const context = `${spanDays} days from ${new Date(start).toISOString()} on ${width}`;
          expect(ticks.length, context).toBeGreaterThan(0);
          expect(ticks.length, context).toBeLessThanOrEqual(MAX_LABELS);
          expect(new Set(texts(ticks)).size, context).toBe(ticks.length);
          ticks.forEach((tick, i) => {
            expect(tick.x + textWidth, context).toBeLessThanOrEqual(width);
            if (i > 0) expect(tick.x - ticks[i - 1].x, context).toBeGreaterThanOrEqual(textWidth);
          });
          if (spanDays >= 1) {
            expect(ticks.every(({ ms }) => ms >= span.start && ms <= span.end), context).toBe(true);
          }
        }
      }
    }
  });

  test("a window inside one day is named by that day", () => {
    const start = Date.parse("2026-03-04T08:00:00Z");
    expect(timeTicks({ start, end: start + 3600000 }, wide)).toEqual([{ ms: start, x: 0, text: "4 Mar" }]);
  });

  test("no window, or an empty one, has no ticks", () => {
    expect(timeTicks(null, wide)).toEqual([]);
    expect(timeTicks({ start: 5, end: 5 }, wide)).toEqual([]);
  });
});

describe("period labels", () => {
  test("month names come from the fixed table, September included", () => {
    const months = Array.from({ length: 12 }, (_, m) => Date.UTC(2026, m, 15, 23, 59));
    expect(periodLabels(months, "\u2014").join(" ")).toBe("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec");
  });


  test.each([
    ["months that differ", ["2026-07-31", "2026-08-31", "2026-09-30"], ["Jul", "Aug", "Sep"]],
    ["two periods in one month", ["2013-08-03", "2013-08-17"], ["3 Aug", "17 Aug"]],
    ["one month of two years", ["2013-08-03", "2014-08-02"], ["Aug'13", "Aug'14"]],
    ["the same day of two years", ["2013-08-03", "2014-08-03", "2014-08-17"], ["3 Aug'13", "3 Aug'14", "17 Aug'14"]],
    ["an unknown date among them", [null, "2013-08-03", "2013-09-03"], ["\u2014", "Aug", "Sep"]],
    ["two imports of one date", ["2013-08-03", "2013-08-03"], ["Aug", "Aug"]],
  ])("%s", (_, dates, labels) =>
    expect(periodLabels(dates.map((text) => (text === null ? null : day(text))), "\u2014")).toEqual(labels));
});
