import { describe, expect, test } from "vitest";
import { movementsAsOf, pointsAsOf } from "./periodTrend.js";

// By data date: per-1, then per-3 (imported last, an older export), then per-2.
const points = ["per-1", "per-3", "per-2"].map((period_id) => ({ period_id }));
const movements = [
  { from_period_id: "per-1", to_period_id: "per-3" },
  { from_period_id: "per-3", to_period_id: "per-2" },
];

describe("a trend as of one period", () => {
  test.each([
    ["the earliest", "per-1", ["per-1"], []],
    ["one between", "per-3", ["per-1", "per-3"], ["per-3"]],
    ["the latest", "per-2", ["per-1", "per-3", "per-2"], ["per-3", "per-2"]],
    ["one the trend does not carry", "per-9", ["per-1", "per-3", "per-2"], ["per-3", "per-2"]],
  ])("%s period", (_, periodId, pointIds, movementEnds) => {
    expect(pointsAsOf(points, periodId).map((point) => point.period_id)).toEqual(pointIds);
    expect(movementsAsOf(movements, periodId).map((movement) => movement.to_period_id)).toEqual(movementEnds);
  });
});
