import { describe, expect, test } from "vitest";
import {
  buildSparklines,
  closingLine,
  direction,
  impactDays,
  initialRiskView,
  loadRisks,
  movementLine,
  sparklinePeriodLabels,
  riskHeadline,
  riskRow,
  riskScenario,
  severity,
  whatIfSentences,
} from "./risks.js";

const risk = (rank, overrides = {}) => ({
  rank,
  activity_id: `a${rank}`,
  task_code: `T${rank}`,
  task_name: `Task ${rank}`,
  finish_variance_days: 4,
  total_float_hours: null,
  float_movement_hours: null,
  activity_risk_score: 150,
  ...overrides,
});

const latest = (top_risks, extra = {}) => ({
  top_risks,
  panel3_counts: { critical: 2, total: 7 },
  project_summary: { driving_risk: null },
  risk_movement: null,
  ...extra,
});

const periods = [
  { id: "per-1", data_date: "2026-07-31T00:00:00" },
  { id: "per-2", data_date: "2026-08-31T00:00:00" },
  { id: "per-3", data_date: null },
  { id: "per-4", data_date: "Q3 close" },
  { id: "per-5", data_date: "2026-09-30T00:00:00" },
];

async function load(project, answer) {
  const view = initialRiskView();
  const calls = [];
  await loadRisks(
    view,
    project,
    async (engine, parameters, periodId) => {
      calls.push({ engine, parameters, periodId });
      const result = answer(engine, periodId, parameters);
      if (result instanceof Error) throw result;
      return result;
    },
    project.latestPeriodId ?? "latest",
  );
  return { view, calls };
}

const project = { id: "p", latestPeriodId: "per-5", dataDate: "2026-09-30", periods };

describe("loading the risks", () => {
  test("latest risks, per-period sparklines and what-ifs", async () => {
    const top = [
      risk(1, { activity_risk_score: 250, float_movement_hours: -16, task_name: "Install Façade Panels Level 3 North" }),
      risk(2, { finish_variance_days: 0, task_code: "" }),
      risk(3, { task_code: "", float_movement_hours: 9 }),
      risk(4),
    ];
    const { view, calls } = await load(project, (engine, periodId) => {
      if (engine === "what_if") return { delta: { summary: { completion_date_delta_days: -1.6, modified_near_critical_count: 18 } } };
      if (periodId === "per-2") return new Error("no run");
      if (periodId === "per-3") return { top_risks: [risk(9, { activity_id: "a3", activity_risk_score: 80 })] };
      return latest(top, { project_summary: { driving_risk: { task_name: "Task 2" } } });
    });
    expect(calls[0]).toEqual({ engine: "risk_inference", parameters: null, periodId: "per-5" });
    expect(calls.filter((c) => c.engine === "risk_inference").map((c) => c.periodId)).toEqual(["per-5", "per-2", "per-3", "per-4", "per-5"]);
    const whatIfs = calls.filter((c) => c.engine === "what_if");
    expect(whatIfs.map((c) => c.parameters.scenario.modifications[0].id)).toEqual(["auto-risk-1", "auto-risk-3"]);
    expect(whatIfs[1].parameters.scenario.modifications[0].target).toEqual({ SingleActivity: { activity_id: "a3" } });

    expect(view.headline).toBe("1 of the top risks is worsening. 2 critical risks identified. Driving risk: Task 2.");
    expect([view.unmitigated, view.activeRisks, view.worsening, view.highestImpact]).toEqual([
      { value: "2", status: "critical" },
      "7",
      { value: "1", status: "warning" },
      { value: "4d", status: "critical" },
    ]);
    expect(view.highestImpactName).toBe("INSTALL FAÇADE PANELS LE");
    expect(view.rows.map((row) => row.direction)).toEqual(["worsening", "stable", "improving", "stable"]);
    expect(view.narrative).toEqual([
      view.headline,
      "If install façade panels level 3 north worsens by 4 days, completion date moves by 2-day improvement.",
      "Near-critical count rises to 18, close to the 20-activity threshold.",
      "If task 3 worsens by 4 days, completion date moves by 2-day improvement.",
      "Near-critical count rises to 18, close to the 20-activity threshold.",
    ]);
    expect(view.sparklines.map((s) => [s.label, s.values, s.color])).toEqual([
      ["Install Façade Pan\u2026", [0, 0, 250, 250], "var(--status-critical)"],
      ["Task 2", [0, 0, 150, 150], "var(--status-warning)"],
      ["Task 3", [0, 80, 150, 150], "var(--status-warning)"],
    ]);
    expect(view.sparklines[0].periods).toEqual(["Aug", "\u2014", "Q3 ", "Sep"]);
  });

  test("every what-if failing closes the narrative with the worsening count", async () => {
    const { view } = await load({ ...project, periods: [] }, (engine) =>
      engine === "what_if" ? new Error("refused") : latest([risk(1, { float_movement_hours: -9 }), risk(2, { float_movement_hours: -20 })], { risk_movement: { new_risks_count: 1, resolved_risks_count: 0, direction: "Worsening" } }),
    );
    expect(view.narrative.slice(1)).toEqual([
      "1 new risk identified since last period.",
      "2 risks are worsening. Review mitigation plans for the highest-ranked items.",
    ]);
    expect(view.sparklines).toEqual([]);
  });

  test.each([
    ["a failed call", () => new Error("refused")],
    ["no risks", () => latest([])],
    ["an empty result", () => ({})],
    ["a result without counts", () => ({ top_risks: [risk(1)], project_summary: {} })],
  ])("%s shows the empty state", async (_, answer) => {
    const { view, calls } = await load(project, answer);
    expect(calls).toHaveLength(1);
    expect(view).toEqual({
      ...initialRiskView(),
      empty: true,
      headline: "No risks identified in the current schedule.",
      unmitigated: { value: "0", status: "ok" },
      activeRisks: "0",
      worsening: { value: "0", status: "ok" },
      dataDate: "2026-09-30",
    });
  });
});

describe("risk rows", () => {
  test.each([
    [{ finish_variance_days: -3 }, 3],
    [{ finish_variance_days: null, total_float_hours: 44 }, 6],
    [{ finish_variance_days: null, total_float_hours: -44 }, 5],
    [{ finish_variance_days: null }, 0],
    [{ finish_variance_days: 0, total_float_hours: 80 }, 0],
  ])("%j has an impact of %d days", (fields, days) => expect(impactDays(risk(1, fields))).toBe(days));

  test.each([
    [-8, "stable"],
    [8, "stable"],
    [-8.5, "worsening"],
    [8.5, "improving"],
    [null, "stable"],
  ])("a float movement of %j hours is %s", (hours, word) => expect(direction(hours)).toBe(word));

  test.each([
    [200, "critical"],
    [199.9, "warning"],
    [100, "warning"],
    [99.9, "low"],
  ])("a score of %d is %s", (score, word) => expect(severity(score)).toBe(word));

  test("a first risk of low severity still marks the highest impact a warning", async () => {
    const { view } = await load({ ...project, periods: [] }, (engine) =>
      engine === "what_if" ? {} : latest([risk(1, { activity_risk_score: 20 })], { panel3_counts: { critical: 0, total: 1 } }),
    );
    expect(view.highestImpact.status).toBe("warning");
    expect(view.unmitigated).toEqual({ value: "0", status: "ok" });
    expect(view.headline).toBe("Risk profile loaded.");
    expect(view.narrative.at(-1)).toBe("Risk profile is stable this period.");
  });
});

describe("wording", () => {
  test.each([
    [{ new_risks_count: 2, resolved_risks_count: 1, direction: "Worsening" }, "2 new risks identified since last period. 1 risk resolved."],
    [{ new_risks_count: 0, resolved_risks_count: 3, direction: "Improving" }, "3 risks resolved."],
    [{ new_risks_count: 0, resolved_risks_count: 0, direction: "Insufficient" }, "Risk movement: insufficient."],
  ])("risk movement %j", (movement, line) => expect(movementLine(movement)).toBe(line));

  const row = riskRow(risk(2, { task_name: "Pour Slab" }));
  test.each([
    [2.4, "2-day slip."],
    [-1.6, "2-day improvement."],
    [0, "0-day improvement."],
    [2.5, "3-day slip."],
  ])("a delta of %d days moves by %s", (delta, ending) =>
    expect(whatIfSentences(row, { delta: { summary: { completion_date_delta_days: delta } } })).toEqual([
      `If pour slab worsens by 4 days, completion date moves by ${ending}`,
    ]),
  );

  test.each([
    [17, 1],
    [18, 2],
    [null, 1],
  ])("a near-critical count of %j gives %d sentences", (count, sentences) =>
    expect(whatIfSentences(row, { delta: { summary: { completion_date_delta_days: 1, modified_near_critical_count: count } } })).toHaveLength(sentences),
  );

  test("a result without a delta adds nothing", () => expect(whatIfSentences(row, {})).toEqual([]));

  test("headline sentences", () => {
    expect(riskHeadline(latest([risk(1, { float_movement_hours: -9 }), risk(2, { float_movement_hours: -10 })], { panel3_counts: { critical: 1, total: 2 } }))).toBe(
      "2 of the top risks are worsening. 1 critical risk identified.",
    );
    expect(closingLine([{ direction: "worsening" }])).toBe("1 risk is worsening. Review mitigation plans for the highest-ranked items.");
  });

  test("the scenario's keys come in their fixed order", () => {
    expect(JSON.stringify(riskScenario(row, "per-5"))).toBe(
      '{"name":"What-if: Pour Slab","description":"Auto-generated from risk rank 2","base_period_id":"per-5",' +
        '"modifications":[{"id":"auto-risk-2","modification_type":{"AdjustDuration":{"delta_hours":32}},' +
        '"target":{"ByTaskCode":{"task_code":"T2"}},"description":"Pour Slab worsens by 4 days"}],"scenario_type":"Single"}',
    );
  });

  test.each([
    [["2026-03-31T08:00:00", "2026-09-01"], ["Mar", "Sep"]],
    [["2013-08-03T00:00:00", "2013-08-17T00:00:00"], ["3 Aug", "17 Aug"]],
    [["", null, "2026-09-01"], ["\u2014", "\u2014", "Sep"]],
    [["31/03/2026", "2026-09-01"], ["31/", "Sep"]],
  ])("data dates %j are labelled %j", (dates, labels) =>
    expect(sparklinePeriodLabels(dates.map((data_date) => ({ data_date })))).toEqual(labels));

  // Every import gives the activities new ids; only the task code carries over.
  test("a top risk is found in earlier periods by its task code, else its P6 task id", () => {
    const uncoded = { task_code: "", p6_task_id: "" };
    const rows = [
      riskRow(risk(1, { activity_id: "p3-a" })),
      riskRow(risk(2, { activity_id: "p3-b", task_code: "", p6_task_id: "5012" })),
      riskRow(risk(3, { activity_id: "p3-c", ...uncoded })),
    ];
    const periods = ["2026-07-31", "2026-08-31", "2026-09-30"].map((data_date) => ({ data_date }));
    const results = [
      {
        top_risks: [
          risk(1, { activity_id: "p1-a", activity_risk_score: 20 }),
          risk(2, { activity_id: "p1-b", task_code: "", p6_task_id: "5012", activity_risk_score: 80 }),
          risk(3, { activity_id: "p1-c", ...uncoded, activity_risk_score: 70 }),
        ],
      },
      null,
      {
        top_risks: [
          risk(1, { activity_id: "p3-a", activity_risk_score: 20 }),
          risk(2, { activity_id: "p3-b", task_code: "", p6_task_id: "5012", activity_risk_score: 90 }),
          risk(3, { activity_id: "p3-c", ...uncoded, activity_risk_score: 60 }),
        ],
      },
    ];
    expect(buildSparklines(rows, periods, results).map((spark) => spark.values)).toEqual([
      [20, 0, 20],
      [80, 0, 90],
      // With neither, nothing survives the import: only its own period's entry matches.
      [0, 0, 60],
    ]);
  });

  test("a name of exactly 20 characters is not cut", () => {
    const [spark] = buildSparklines([{ ...row, description: "A".repeat(20) }], [{ data_date: null }], [null]);
    expect(spark.label).toBe("A".repeat(20));
    expect(spark.points).toEqual([{ x: 60, y: 26 }]);
  });
});
