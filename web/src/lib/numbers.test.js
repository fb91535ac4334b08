import { describe, expect, test } from "vitest";
import {
  fixed,
  fmtDays,
  fmtMoney,
  parseDateTime,
  roundHalfUp,
  sparklinePoints,
} from "./numbers.js";

describe("rounding", () => {
  test.each([
    [2.5, 3],
    [-2.5, -2],
    [5.5, 6],
    [-5.5, -5],
    [2.4999, 2],
    [-0.4, 0],
  ])("%d to a whole number is %d", (value, expected) => expect(roundHalfUp(value) + 0).toBe(expected));

  test.each([
    [1.25, 1, "1.3"],
    [1.005, 2, "1.01"],
    [0.945, 2, "0.95"],
    [-1.25, 1, "-1.2"],
    [-1.26, 1, "-1.3"],
    [-0.04, 1, "-0.0"],
    [-0.05, 1, "-0.0"],
    [0, 1, "0.0"],
    [-0, 1, "0.0"],
    [3.24, 1, "3.2"],
    [999.5, 0, "1000"],
    [1.5e-7, 2, "0.00"],
    [Infinity, 2, "Infinity"],
  ])("%d with %d decimals is %s", (value, decimals, text) =>
    expect(fixed(value, decimals)).toBe(text),
  );
});

test.each([
  [0, "0d"],
  [7, "+7d"],
  [-3, "-3d"],
  [13, "+13d"],
  [14, "+2w"],
  [-20, "-3w"],
  [45, "+6w"],
  [59, "+8w"],
  [60, "+2m"],
  [75, "+3m"],
  [-75, "-3m"],
])("fmtDays(%d) is %s", (days, text) => expect(fmtDays(days)).toBe(text));

test.each([
  [1250000, "$1.3M"],
  [999999, "$1000K"],
  [12345, "$12K"],
  [999.5, "$1000"],
  [-42, "$42"],
  [0, "$0"],
  [-2500, "$3K"],
  [1000000, "$1.0M"],
])("fmtMoney(%d) is %s", (amount, text) => expect(fmtMoney(amount)).toBe(text));

describe("dates", () => {
  test.each([
    ["2027-03-14T17:00:00", Date.UTC(2027, 2, 14, 17)],
    ["2027-03-14 08:30", Date.UTC(2027, 2, 14, 8, 30)],
    ["2027-03-14", Date.UTC(2027, 2, 14)],
    ["2027-02-30", null],
    ["2027-13-01", null],
    ["14/03/2027", null],
    ["", null],
    [null, null],
  ])("%j reads as %j", (text, ms) => expect(parseDateTime(text)).toBe(ms));
});

describe("sparkline points in a 120 by 52 box", () => {
  const box = { width: 120, height: 52, padX: 10, padY: 6 };
  test.each([
    ["none", [], []],
    ["one", [150], [[60, 26]]],
    ["two", [100, 200], [[10, 46], [110, 6]]],
    ["flat", [5, 5, 5], [[10, 46], [60, 46], [110, 46]]],
    ["three", [0, 30, 10], [[10, 46], [60, 6], [110, 33]]],
  ])("%s", (_, values, expected) =>
    expect(sparklinePoints(values, box).map(({ x, y }) => [x, y])).toEqual(expected),
  );
});