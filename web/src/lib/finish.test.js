import { afterAll, describe, expect, test, vi } from "vitest";
import {
  commentary,
  dayVarianceStatus,
  forecastMonth,
  initialFinishView,
  isLdMilestone,
  loadFinish,
  spiFigures,
  timeToLdFigure,
} from "./finish.js";

const project = (overrides) => ({
  id: "p1",
  latestPeriodId: "per-2",
  baselineId: "bl-1",
  dataDate: "2026-01-05",
  preferences: [],
  ...overrides,
});

const cpm = {
  cpm_output: {
    project_finish_date: "2027-03-14T17:00:00",
    scheduled_activities: [
      { is_critical: true, is_near_critical: false },
      { is_critical: true, is_near_critical: false },
      { is_critical: false, is_near_critical: true },
    ],
  },
};

const cpliTrend = (value) => ({
  period_count: 2,
  completion_date_trend: {
    latest_movement_days: 9,
    points: [
      { forecast_completion_date: "2027-03-01T17:00:00" },
      { forecast_completion_date: "2027-03-14T17:00:00", movement_from_previous_days: 9 },
    ],
  },
  risk_trends: [{ metric_name: "BEI", points: [{ value: 3 }] }, { metric_name: "CPLI", points: [{ value: 0.5 }, { value }] }],
});

// Three periods by data date, the header's (per-3, imported last) between the other two.
const outOfOrderTrend = () => {
  const at = (period_id, forecast_completion_date, movement_from_previous_days) => ({
    period_id,
    forecast_completion_date,
    movement_from_previous_days,
  });
  return {
    period_count: 3,
    completion_date_trend: {
      latest_movement_days: 40,
      points: [
        at("per-1", "2027-03-01T17:00:00", null),
        at("per-3", "2027-03-04T17:00:00", 3),
        at("per-2", "2027-04-13T17:00:00", 40),
      ],
    },
    risk_trends: [
      {
        metric_name: "CPLI",
        points: [
          { period_id: "per-1", value: 1.2 },
          { period_id: "per-3", value: 1.05 },
          { period_id: "per-2", value: 0.8 },
        ],
      },
    ],
  };
};

function runner(results) {
  const calls = [];
  const run = async (engine, parameters) => {
    calls.push([engine, parameters]);
    const result = results[engine];
    if (result instanceof Error) throw result;
    return result;
  };
  return { run, calls };
}

async function load(projectRecord, results) {
  const view = initialFinishView();
  const { run, calls } = runner(results);
  await loadFinish(view, projectRecord, run);
  const shown = Object.fromEntries(
    Object.entries(view.figures).map(([key, { value, status }]) => [key, `${value} ${status}`]),
  );
  return { view, calls, shown };
}

describe("loading the figures", () => {
  test("all four engines in order, each figure with its status", async () => {
    const { view, calls, shown } = await load(project(), {
      critical_path: cpm,
      baseline_comparison: {
        summary: { completion_variance_days: 31 },
        milestones: [
          { task_name: "Building handover", variance_days: 2 },
          { task_name: "Sectional LD-2", variance_days: 8 },
        ],
      },
      trending: cpliTrend(0.95),
      chunking: { segments: [{ label: "Civils" }] },
    });
    expect(calls).toEqual([
      ["critical_path", null],
      ["baseline_comparison", { baseline_id: "bl-1" }],
      ["trending", null],
      ["chunking", null],
    ]);
    expect(view.headline).toBe("Critical path has 2 activities. Near-critical: 1.");
    expect(shown).toEqual({
      forecast: "Mar'27 critical",
      baselineVariance: "+4w critical",
      ldVariance: "+8d warning",
      slippage: "+9d warning",
      spi: "0.95 warning",
      requiredSpi: "1.05 ok",
      timeToLd: "+8d warning",
    });
    expect(view.dataDate).toBe("2026-01-05");
    expect(view.segmentsLoaded).toBe(true);
    expect(view.trend).toHaveLength(2);
  });

  test.each([
    ["the header's period between two others", "per-3", "+3d neutral", "1.05 ok", 2],
    ["the header's period the latest by data date", "per-2", "+6w critical", "0.80 critical", 3],
    ["the header's period the earliest by data date", "per-1", "\u2014 neutral", "1.20 ok", 1],
  ])("%s: slippage, SPI and trend are that period's", async (_, latestPeriodId, slippage, spi, trendLength) => {
    const { view, shown } = await load(project({ latestPeriodId, baselineId: null }), {
      critical_path: cpm,
      trending: outOfOrderTrend(),
    });
    expect(shown).toMatchObject({ slippage, spi });
    expect(view.trend).toHaveLength(trendLength);
  });

  test("one period and no baseline", async () => {
    const { calls, shown } = await load(project({ baselineId: null }), {
      critical_path: cpm,
      trending: { period_count: 1 },
      chunking: { segments: [] },
    });
    expect(calls.map(([engine]) => engine)).toEqual(["critical_path", "trending", "chunking"]);
    expect(shown).toMatchObject({
      baselineVariance: "No baseline neutral",
      ldVariance: "No baseline neutral",
      slippage: "1 period neutral",
      spi: "1 period neutral",
      requiredSpi: "1 period neutral",
      timeToLd: "1 period neutral",
    });
  });

  test("one period with a baseline leaves time to LD unknown even with an LD date", async () => {
    const ld = [{ preference_key: "ld_date", preference_value: "2027-05-01" }];
    const { shown } = await load(project({ preferences: ld }), {
      critical_path: cpm,
      baseline_comparison: { summary: { completion_variance_days: null }, milestones: [] },
      trending: { period_count: 1 },
    });
    expect(shown).toMatchObject({ baselineVariance: "0d ok", ldVariance: "N/A neutral", timeToLd: "\u2014 neutral" });
  });

  test("the LD date preference wins over the LD milestone", async () => {
    const ld = [{ preference_key: "ld_date", preference_value: "2027-04-23" }];
    const { shown } = await load(project({ preferences: ld }), {
      critical_path: cpm,
      baseline_comparison: { summary: {}, milestones: [{ task_name: "LD", variance_days: 3 }] },
      trending: cpliTrend(0),
    });
    expect(shown).toMatchObject({ timeToLd: "-6w ok", spi: "0.00 critical", requiredSpi: "Infinity critical" });
  });

  test("no latest period sends nothing", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { view, calls } = await load(project({ latestPeriodId: null }), {});
    expect(calls).toEqual([]);
    expect(view.headline).toBe("No schedule period available.");
    expect(error).toHaveBeenCalledWith("[Panel1] No latestPeriodId on project \u2014 cannot run engine.");
    error.mockRestore();
  });

  test.each([
    ["a result without a finish date", { critical_path: {} }, "Schedule engine returned incomplete data.", "\u2014 neutral"],
    ["a failed trending run", { critical_path: cpm, baseline_comparison: { summary: {} }, trending: new Error("x") }, "Unable to load schedule data.", "\u2014 neutral"],
    ["a failed chunking run", { critical_path: cpm, baseline_comparison: { summary: {} }, trending: { period_count: 1 }, chunking: new Error("x") }, "Critical path has 2 activities. Near-critical: 1.", "Mar'27 critical"],
  ])("%s", async (_, results, headline, forecast) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { view, shown } = await load(project(), results);
    expect(view.headline).toBe(headline);
    expect(shown.forecast).toBe(forecast);
    expect(view.segmentsLoaded).toBe(false);
    error.mockRestore();
  });

  test("a failure blanks the figures already shown and the data date", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { view, shown } = await load(project(), { critical_path: cpm, baseline_comparison: new Error("refused") });
    expect(new Set(Object.values(shown))).toEqual(new Set(["\u2014 neutral"]));
    expect(view.dataDate).toBe("");
    expect(error).toHaveBeenCalledWith("[Panel1] Engine call failed:", expect.any(Error));
    error.mockRestore();
  });
});

describe("figure rules", () => {
  test.each([
    [0, "ok"],
    [-3, "ok"],
    [5, "neutral"],
    [7, "neutral"],
    [8, "warning"],
    [30, "warning"],
    [31, "critical"],
  ])("a variance of %d days is %s", (days, status) => expect(dayVarianceStatus(days)).toBe(status));

  test.each([
    [0.95, "0.95 warning", "1.05 ok"],
    [0.75, "0.75 critical", "1.33 critical"],
    [1.2, "1.20 ok", "0.83 ok"],
    [0.89, "0.89 critical", "1.12 warning"],
  ])("a CPLI of %d", (cpli, spi, required) => {
    const { spi: s, requiredSpi: r } = spiFigures(cpli);
    expect([`${s.value} ${s.status}`, `${r.value} ${r.status}`]).toEqual([spi, required]);
  });

  test.each([
    ["2027-04-23", "-6w", "ok"],
    ["2027-03-24", "-10d", "warning"],
    ["2027-03-09", "+5d", "critical"],
    ["2027-03-15", "-1d", "warning"],
  ])("an LD date of %s gives %s", (ld, value, status) =>
    expect(timeToLdFigure(ld, "2027-03-14T00:00:00")).toEqual({ value, status }),
  );

  test.each([
    ["Sectional LD-2", true],
    ["ld milestone", true],
    ["Liquidated damages date", true],
    ["Liquidated-Damage", true],
    ["liquidated  damages", false],
    ["Building handover", false],
    ["BUILD complete", false],
  ])("%s is an LD milestone: %s", (name, expected) => expect(isLdMilestone(name)).toBe(expected));

  test.each([
    ["2027-03-14T17:00:00", "Mar'27"],
    ["2026-09-30T08:00:00", "Sep'26"],
    ["2030-12-31T23:59:00", "Dec'30"],
  ])("%s finishes %s", (text, month) => expect(forecastMonth(text)).toBe(month));
});

describe("commentary", () => {
  test.each([
    ["a full load", { critical: 4, nearCritical: 3 }, { forecast: "Mar'27", baselineVariance: "+4w", ldVariance: "+12d", slippage: "+9d", timeToLd: "+12d" }, [
      "\u2022 4 critical and 3 near-critical activities drive the Mar'27 finish.",
      "\u2022 The forecast finish is +4w against the baseline, +12d at the LD milestone.",
      "\u2022 The finish moved +9d in the last period; time to LD +12d.",
    ]],
    ["one period, no baseline", { critical: 0, nearCritical: 2 }, { forecast: "Mar'27", baselineVariance: "No baseline", ldVariance: "No baseline", slippage: "1 period", timeToLd: "1 period" }, [
      "\u2022 No activity is flagged critical; the forecast finish is Mar'27.",
      "\u2022 There is no baseline to compare the forecast with.",
      "\u2022 Trends need a second period.",
    ]],
    ["no LD milestone and no LD date", { critical: 1, nearCritical: 0 }, { forecast: "Jan'28", baselineVariance: "0d", ldVariance: "N/A", slippage: "-3d", timeToLd: "\u2014" }, [
      "\u2022 1 critical and 0 near-critical activities drive the Jan'28 finish.",
      "\u2022 The forecast finish is 0d against the baseline.",
      "\u2022 The finish moved -3d in the last period.",
    ]],
    ["the earliest period by data date", { critical: 1, nearCritical: 0 }, { forecast: "Jan'28", baselineVariance: "No baseline", slippage: "\u2014", timeToLd: "\u2014" }, [
      "\u2022 1 critical and 0 near-critical activities drive the Jan'28 finish.",
      "\u2022 There is no baseline to compare the forecast with.",
      "\u2022 No stored period is dated before this one.",
    ], [19750]],
  ])("%s", (_, counts, values, lines, trend = []) => {
    const view = initialFinishView();
    view.counts = counts;
    view.trend = trend;
    for (const [key, value] of Object.entries(values)) view.figures[key] = { value, status: "neutral" };
    expect(commentary(view)).toEqual(lines);
  });

  test("nothing is said before the critical path answers", () => expect(commentary(initialFinishView())).toEqual([]));
});

describe("time zones", () => {
  const original = process.env.TZ;
  afterAll(() => {
    process.env.TZ = original;
  });

  test("dates and time to LD read the same in every zone", () => {
    const seen = ["Pacific/Kiritimati", "Pacific/Pago_Pago", "Europe/London"].map((zone) => {
      process.env.TZ = zone;
      return [
        new Date(2026, 0, 1).getTimezoneOffset() !== 0 || zone === "Europe/London",
        forecastMonth("2027-01-01T00:00:00"),
        timeToLdFigure("2027-01-01", "2026-12-31T23:00:00"),
      ];
    });
    expect(seen.every(([zoneTaken]) => zoneTaken)).toBe(true);
    expect(seen[1].slice(1)).toEqual(seen[0].slice(1));
    expect(seen[2].slice(1)).toEqual(seen[0].slice(1));
    expect(seen[0][1]).toBe("Jan'27");
    expect(seen[0][2]).toEqual({ value: "0d", status: "warning" });
  });
});
