import { describe, expect, test } from "vitest";
import {
  driverHeadline,
  driverRows,
  driverStatusText,
  axisTicks,
  floatFigures,
  floatLine,
  ganttBars,
  initialDriverView,
  loadDrivers,
  movementText,
  requiredRate,
  stablePeriods,
} from "./drivers.js";

const activity = (name, floatHours, flags = {}) => ({
  task_name: name,
  total_float_hours: floatHours,
  is_critical: false,
  is_near_critical: false,
  early_start: "2026-01-05T08:00:00",
  early_finish: "2026-01-15T17:00:00",
  ...flags,
});

const cpm = (activities, extra = {}) => ({
  cpm_output: { scheduled_activities: activities },
  critical_path: [],
  total_critical_path_duration_hours: 800,
  ...extra,
});

const movement = (...pairs) => ({
  transitions: pairs.map(([from_category, to_category]) => ({ from_category, to_category, count: 1 })),
});

async function load(project, results) {
  const view = initialDriverView();
  const calls = [];
  await loadDrivers(view, project, async (engine, parameters) => {
    calls.push([engine, parameters]);
    const result = results[engine];
    if (result instanceof Error) throw result;
    return result;
  });
  return { view, calls };
}

const project = { id: "p", latestPeriodId: "per", baselineId: "bl", dataDate: "2026-01-10" };
const shown = (m) => `${m.value} ${m.status}`;

describe("loading the driver analysis", () => {
  test("three engines in order fill every figure", async () => {
    const { view, calls } = await load(project, {
      critical_path: cpm(
        [
          activity("Pour slab", 16, { is_critical: true }),
          activity("Frame", 8, { is_critical: true }),
          ...Array.from({ length: 6 }, (_, i) => activity(`Near ${i}`, 60, { is_near_critical: true })),
        ],
        { critical_path: [{ task_name: "Frame" }, { task_name: "Handover" }] },
      ),
      baseline_comparison: { summary: { average_finish_variance_days: -20 } },
      trending: {
        period_count: 3,
        status_movements: [movement(["OnTrack", "Critical"]), movement(["Critical", "Critical"]), movement(["OnTrack", "NearCritical"])],
        float_trend: { points: [{ critical_path_float_hours: 120 }, { critical_path_float_hours: 80 }, { critical_path_float_hours: 40 }] },
        near_critical_trend: { points: [{ movement_from_previous: null }, { movement_from_previous: -2 }] },
      },
    });
    expect(calls).toEqual([
      ["critical_path", null],
      ["baseline_comparison", { baseline_id: "bl" }],
      ["trending", null],
    ]);
    expect(view.headline).toBe("Critical path float: 1 working days. Near-critical: 6.");
    expect(view.driver).toBe("Handover");
    expect(view.driverStatus).toBe("Unchanged 2 periods");
    expect(shown(view.nearCritical)).toBe("6 warning");
    expect(view.nearCriticalMovement).toBe("-2 THIS PERIOD");
    expect(shown(view.requiredRate)).toBe("1.3x warning");
    expect(shown(view.floatErosion)).toBe("5d neutral");
    expect(shown(view.longestPath)).toBe("100d neutral");
    expect(shown(view.burnRate)).toBe("67% warning");
    expect(view.rows.map((row) => row.name).slice(0, 3)).toEqual(["Frame", "Pour slab", "Near 0"]);
  });

  test("the trend is read as of the header's period, which need not be the latest by data date", async () => {
    const moved = (from, to, categories) => ({ from_period_id: from, to_period_id: to, ...movement(categories) });
    const at = (period_id, fields) => ({ period_id, ...fields });
    const { view } = await load({ ...project, latestPeriodId: "per-3", baselineId: null }, {
      critical_path: cpm([activity("A", 8, { is_critical: true })]),
      trending: {
        period_count: 3,
        status_movements: [moved("per-1", "per-3", ["Critical", "Critical"]), moved("per-3", "per-2", ["OnTrack", "Critical"])],
        float_trend: {
          points: [
            at("per-1", { critical_path_float_hours: 120 }),
            at("per-3", { critical_path_float_hours: 80 }),
            at("per-2", { critical_path_float_hours: 0 }),
          ],
        },
        near_critical_trend: {
          points: [at("per-1", { movement_from_previous: null }), at("per-3", { movement_from_previous: 2 }), at("per-2", { movement_from_previous: -1 })],
        },
      },
    });
    expect(view.driverStatus).toBe("Unchanged 1 period");
    expect(view.floatPoints.map((point) => point.period_id)).toEqual(["per-1", "per-3"]);
    expect(shown(view.burnRate)).toBe("33% neutral");
    expect(view.nearCriticalMovement).toBe("+2 THIS PERIOD");
  });

  test("no baseline and a single period", async () => {
    const { view, calls } = await load({ ...project, baselineId: null }, {
      critical_path: cpm([activity("A", -4, { is_critical: true })]),
      trending: { period_count: 1 },
    });
    expect(calls.map(([engine]) => engine)).toEqual(["critical_path", "trending"]);
    expect(view.headline).toBe("Critical path has zero float. Near-critical activities: 0.");
    expect(view.driver).toBe("A");
    expect([view.requiredRate.value, view.floatErosion.value, view.driverStatus, view.burnRate.value]).toEqual([
      "No baseline",
      "1 period",
      "1 period",
      "1 period",
    ]);
  });

  test("a result without activities keeps the loading state", async () => {
    const { view, calls } = await load(project, { critical_path: {} });
    expect(calls).toHaveLength(1);
    expect(view).toEqual(initialDriverView());
  });

  test("a failing trending run blanks what the critical path filled", async () => {
    const { view } = await load(project, {
      critical_path: cpm([activity("A", 0, { is_critical: true })]),
      baseline_comparison: { summary: { average_finish_variance_days: 3 } },
      trending: new Error("refused"),
    });
    expect(view).toEqual({ ...initialDriverView(), headline: "Unable to load driver analysis." });
  });

  test("no critical activity leaves the driver unknown", async () => {
    const { view } = await load(project, {
      critical_path: cpm([activity("N", 40, { is_near_critical: true })]),
      baseline_comparison: {},
      trending: {},
    });
    expect(view.driver).toBe("\u2014");
    expect(view.headline).toBe("Critical path has zero float. Near-critical activities: 1.");
    expect(view.floatErosion.value).toBe("1 period");
  });
});

describe("figure rules", () => {
  test.each([
    [800, -20, "1.3x warning"],
    [800, 0, null],
    [800, 100, null],
    [800, 150, null],
    [800, 10, "1.1x warning"],
    [800, 9, "1.1x neutral"],
    [800, 30, "1.4x critical"],
    [undefined, 10, null],
  ])("path %d h with variance %d days", (hours, variance, expected) => {
    const rate = requiredRate(hours, Math.abs(variance));
    expect(rate && shown(rate)).toBe(expected);
  });

  test.each([
    [[120, 80, 40], "5d neutral", "67% warning"],
    [[40, 60], "3d neutral", "-50% neutral"],
    [[0, 40], "5d neutral", undefined],
    [[400, 200], "25d critical", "50% neutral"],
    [[100, null], "13d warning", "100% critical"],
  ])("float points %j", (hours, erosion, burn) => {
    const figures = floatFigures(hours.map((h) => ({ critical_path_float_hours: h })));
    expect(shown(figures.floatErosion)).toBe(erosion);
    expect(figures.burnRate && shown(figures.burnRate)).toBe(burn);
  });

  test.each([
    [[movement(["OnTrack", "Critical"])], "Changed this period"],
    [[movement(["Critical", "OnTrack"]), movement(), movement(["Critical", "Critical"]), movement(["OnTrack", "NearCritical"])], "Unchanged 3 periods"],
    [[movement(["Critical", "Complete"]), movement(["NotStarted", "OnTrack"])], "Unchanged 1 period"],
  ])("status movements %#", (movements, text) => expect(driverStatusText(stablePeriods(movements))).toBe(text));

  test.each([
    [[{}, { movement_from_previous: 3 }], "+3 THIS PERIOD"],
    [[{}, { movement_from_previous: 0 }], "NO CHANGE"],
    [[{}, { movement_from_previous: null }], "NO CHANGE"],
    [[{ movement_from_previous: 4 }], ""],
  ])("near-critical points %j", (points, text) => expect(movementText(points)).toBe(text));

  test("headlines", () => {
    expect(driverHeadline(0, 3)).toBe("Critical path has zero float. Near-critical activities: 3.");
    expect(driverHeadline(4, 3)).toBe("Critical path float: 4 working days. Near-critical: 3.");
  });
});

describe("evidence", () => {
  test("rows rank by float and carry their severity", () => {
    const rows = driverRows([
      activity("late", 80, { is_near_critical: true }),
      activity("none", 500),
      activity("zero", 0, { is_critical: true }),
      activity("soon", 40, { is_near_critical: true }),
    ]);
    expect(rows.map(({ name, floatDays, severity, topDriver }) => [name, floatDays, severity, topDriver])).toEqual([
      ["zero", 0, "critical", true],
      ["soon", 5, "warning", true],
      ["late", 10, "ok", true],
    ]);
  });

  test("a mini-Gantt splits at the data date", () => {
    const row = { start: "2026-01-01", finish: "2026-01-11", severity: "critical" };
    const scale = { start: Date.UTC(2026, 0, 1), end: Date.UTC(2026, 0, 11) };
    const drawn = ganttBars(row, scale, "2026-01-06");
    expect(drawn.bars).toEqual([
      { x: 0, width: 130, colour: "#047857", opacity: 1 },
      { x: 130, width: 130, colour: "#B91C1C", opacity: 1 },
    ]);
    expect(drawn.label.text).toBe("10d");
    expect(ganttBars(row, scale, "2025-12-01").bars).toEqual([{ x: 0, width: 260, colour: "#B91C1C", opacity: 0.6 }]);
  });

  // Rows over ten weeks of late 2013 once read "Q4'13" five times.
  test("the time axis over the mini-Gantts names each interval once, where it starts", () => {
    const scale = { start: Date.UTC(2013, 9, 7), end: Date.UTC(2013, 11, 16) };
    const ticks = axisTicks(scale);
    expect(ticks.map((tick) => tick.text)).toEqual(["Nov'13", "Dec'13"]);
    expect(ticks[0].x).toBeCloseTo((25 / 70) * 260);
    expect(axisTicks(null)).toEqual([]);
  });
});

describe("the float line of the narrative", () => {
  const points = (...hours) => hours.map((critical_path_float_hours) => ({ critical_path_float_hours }));
  test.each([
    ["float used up", points(120, 80, 40), "67%", "Critical path float fell by 5 working days this period; 67% of the first period's float is consumed."],
    ["float gained", points(40, 60), "-50%", "Critical path float rose by 3 working days this period; -50% of the first period's float is consumed."],
    ["no float to use up", points(0, 0), "\u2014", "Critical path float did not change this period."],
    ["negative float", points(0, -184), "\u2014", "Critical path float fell by 23 working days this period; the critical path is 23 working days behind."],
    ["one day behind", points(16, -8), "150%", "Critical path float fell by 3 working days this period; the critical path is 1 working day behind."],
  ])("%s", (_, series, burn, line) => expect(floatLine(series, burn)).toBe(line));
});

test("a schedule of 300,000 critical activities loads", async () => {
  const activities = Array.from({ length: 300000 }, (_, i) => activity(`A${i}`, i === 7 ? -24 : 0, { is_critical: true }));
  const { view } = await load({ ...project, baselineId: null }, { critical_path: cpm(activities), trending: {} });
  expect(view.headline).toBe("Critical path has zero float. Near-critical activities: 0.");
  expect(view.driver).toBe("A7");
  expect(view.rows).toHaveLength(8);
});
