import { describe, expect, test } from "vitest";
import { floatArea, floatChart, valueAxis } from "./floatChart.js";

const BOX = { width: 466, height: 240 };
const point = (hours, dataDate) => ({ critical_path_float_hours: hours, data_date: dataDate });

describe("the value axis", () => {
  test.each([
    ["float used up", [15, 10, 5], { bottom: 0, top: 16, step: 4 }],
    ["no float at all", [0, 0], { bottom: 0, top: 8, step: 2 }],
    ["float gone negative", [0, -22.5], { bottom: -30, top: 10, step: 10 }],
    ["deeply negative float", [-5775, -5700], { bottom: -6000, top: 2000, step: 2000 }],
    ["a little either side of zero", [16, -2], { bottom: -10, top: 30, step: 10 }],
  ])("%s", (_, values, axis) => expect(valueAxis(values)).toEqual(axis));
});

describe("the float erosion chart", () => {
  // Critical-path float going below zero (here 0 h to -184 h) once drew a flat line on "0d".
  test("negative float is drawn below the zero line", () => {
    const chart = floatChart([point(0, "2013-08-03T00:00:00"), point(-184, "2013-09-02T00:00:00")], BOX);
    expect(chart.ticks.map((tick) => tick.text)).toEqual(["10d", "0d", "-10d", "-20d", "-30d"]);
    const [first, last] = chart.points;
    expect(first.y).toBeCloseTo(chart.zeroY);
    expect(last.y).toBeGreaterThan(chart.zeroY);
    expect(last.y).toBeLessThanOrEqual(chart.plot.bottom);
    expect(last.value).toBe("-23d");
    expect(chart.ticks.find((tick) => tick.zero).y).toBeCloseTo(chart.zeroY);
    expect(floatArea(chart)).toBe(`M${first.x},${chart.zeroY} L${first.x},${first.y} L${last.x},${last.y} L${last.x},${chart.zeroY} Z`);
  });

  test("periods stand at their data dates and the time axis names what starts under it", () => {
    const chart = floatChart(
      [point(120, "2026-07-31T00:00:00"), point(80, "2026-08-31T00:00:00"), point(40, "2026-10-30T00:00:00")],
      BOX,
    );
    const { left, right } = chart.plot;
    expect(chart.points.map((p) => p.x)).toEqual([left, left + ((right - left) * 31) / 91, right]);
    expect(chart.timeTicks.map((tick) => tick.text)).toEqual(["Aug'26", "Sep'26", "Oct'26"]);
    expect(chart.timeTicks[0].x).toBeCloseTo(left + ((right - left) * 1) / 91);
    expect(chart.points.map((p) => [p.value, p.labelled])).toEqual([["15d", false], ["10d", true], ["5d", false]]);
  });

  test("the drawing fills the box it is given", () => {
    const chart = floatChart([point(40, "2026-07-31"), point(0, "2026-08-31")], { width: 300, height: 150 });
    expect(chart.plot.right).toBeLessThan(300);
    expect(chart.plot.bottom).toBeLessThan(150);
    expect(chart.ticks[0].y).toBe(chart.plot.top);
    expect(chart.ticks.at(-1).y).toBe(chart.plot.bottom);
  });

  test("a single period is one point in the middle, with no line and no time axis", () => {
    const chart = floatChart([point(24, "2026-07-31")], BOX);
    expect(chart.points).toHaveLength(1);
    expect(chart.points[0].x).toBeCloseTo((chart.plot.left + chart.plot.right) / 2);
    expect(floatArea(chart)).toBe("");
    expect(chart.timeTicks).toEqual([]);
  });
});
