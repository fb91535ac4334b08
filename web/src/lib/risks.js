// "What Could Go Wrong?": the risk register, its metrics and narrative from the latest risk
// inference, a score sparkline per top risk over the last four periods, and one automatic
// what-if per top risk worded as narrative.

import { NOT_KNOWN } from "./format.js";
import { parseDateTime, plural, roundHalfUp, sparklinePoints } from "./numbers.js";
import { periodLabels } from "./timeAxis.js";

const metric = (value = NOT_KNOWN, status = "neutral") => ({ value, status });

export function initialRiskView() {
  return {
    headline: "Loading risk analysis\u2026",
    unmitigated: metric(),
    activeRisks: NOT_KNOWN,
    worsening: metric(),
    highestImpact: metric(),
    highestImpactName: "",
    dataDate: "",
    empty: false,
    rows: [],
    narrative: [],
    sparklines: [],
  };
}

const present = (value) => value !== null && value !== undefined;

// Leading characters of a text, counted as characters rather than UTF-16 units.
const firstChars = (text, count) => [...text].slice(0, count).join("");

export function impactDays(risk) {
  if (present(risk.finish_variance_days)) return Math.abs(risk.finish_variance_days);
  if (present(risk.total_float_hours)) return Math.abs(roundHalfUp(risk.total_float_hours / 8));
  return 0;
}

export function direction(floatMovementHours) {
  if (!present(floatMovementHours)) return "stable";
  if (floatMovementHours < -8) return "worsening";
  if (floatMovementHours > 8) return "improving";
  return "stable";
}

export function severity(score) {
  if (score >= 200) return "critical";
  if (score >= 100) return "warning";
  return "low";
}

export function riskRow(risk) {
  const days = impactDays(risk);
  return {
    rank: risk.rank,
    activityId: risk.activity_id,
    taskCode: risk.task_code ?? "",
    p6TaskId: risk.p6_task_id ?? "",
    description: risk.task_name,
    impactDays: days,
    impact: `${days}d`,
    direction: direction(risk.float_movement_hours),
    severity: severity(risk.activity_risk_score),
  };
}

export const ARROWS = {
  worsening: ["\u2191", "dir-worsening"],
  improving: ["\u2193", "dir-improving"],
  stable: ["\u2192", "dir-stable"],
};

export function riskHeadline(result) {
  const sentences = [];
  const worsening = result.top_risks.filter(
    (risk) => present(risk.float_movement_hours) && risk.float_movement_hours < -8,
  ).length;
  if (worsening > 0) {
    sentences.push(`${worsening} of the top risks ${worsening === 1 ? "is" : "are"} worsening.`);
  }
  const critical = result.panel3_counts.critical;
  if (critical > 0) sentences.push(`${critical} critical risk${critical > 1 ? "s" : ""} identified.`);
  const driving = result.project_summary.driving_risk;
  if (driving) sentences.push(`Driving risk: ${driving.task_name}.`);
  return sentences.length ? sentences.join(" ") : "Risk profile loaded.";
}

export function movementLine(movement) {
  const sentences = [];
  const added = movement.new_risks_count;
  const resolved = movement.resolved_risks_count;
  if (added > 0) sentences.push(`${added} new risk${plural(added)} identified since last period.`);
  if (resolved > 0) sentences.push(`${resolved} risk${plural(resolved)} resolved.`);
  if (sentences.length === 0) return `Risk movement: ${String(movement.direction).toLowerCase()}.`;
  return sentences.join(" ");
}

// The scenario that lets one top risk's impact happen: its duration grows by the impact.
export function riskScenario(row, basePeriodId) {
  const target = row.taskCode
    ? { ByTaskCode: { task_code: row.taskCode } }
    : { SingleActivity: { activity_id: row.activityId } };
  return {
    name: `What-if: ${row.description}`,
    description: `Auto-generated from risk rank ${row.rank}`,
    base_period_id: basePeriodId,
    modifications: [
      {
        id: `auto-risk-${row.rank}`,
        modification_type: { AdjustDuration: { delta_hours: row.impactDays * 8 } },
        target,
        description: `${row.description} worsens by ${row.impactDays} days`,
      },
    ],
    scenario_type: "Single",
  };
}

export function whatIfSentences(row, result) {
  const summary = result?.delta?.summary;
  const delta = summary?.completion_date_delta_days;
  if (!present(delta)) return [];
  const moved = Math.abs(roundHalfUp(delta));
  const sentences = [
    `If ${row.description.toLowerCase()} worsens by ${row.impactDays} days, completion date moves by ${moved}-day ${delta > 0 ? "slip" : "improvement"}.`,
  ];
  const nearCritical = summary.modified_near_critical_count;
  if (present(nearCritical) && nearCritical >= 18) {
    sentences.push(`Near-critical count rises to ${nearCritical}, close to the 20-activity threshold.`);
  }
  return sentences;
}

export function closingLine(rows) {
  const worsening = rows.filter((row) => row.direction === "worsening").length;
  if (worsening === 0) return "Risk profile is stable this period.";
  return `${worsening} risk${worsening === 1 ? " is" : "s are"} worsening. Review mitigation plans for the highest-ranked items.`;
}

// The label of each period under the sparklines: its month while that tells the periods
// apart, finer when it does not (two updates in one month), "—" without a data date and the
// first three characters of a data date that is no date.
export function sparklinePeriodLabels(periods) {
  const dates = periods.map((period) => parseDateTime(period.data_date));
  const labels = periodLabels(dates, NOT_KNOWN);
  return periods.map(({ data_date: text }, i) =>
    dates[i] === null && present(text) && text !== "" ? firstChars(String(text), 3) : labels[i],
  );
}

const SPARK_COLOURS = {
  critical: "var(--status-critical)",
  warning: "var(--status-warning)",
  low: "var(--p-text-muted)",
};

export const SPARK_BOX = { width: 120, height: 52, padX: 10, padY: 6 };

// Whether a period's risk entry is the activity of `row`. Every import gives the activities
// new ids, so what the file carries finds an activity in another period: its task code, else
// its P6 task id; a risk with neither can only be found in its own period.
function sameActivity(row) {
  if (row.taskCode) return (risk) => risk.task_code === row.taskCode;
  if (row.p6TaskId) return (risk) => !risk.task_code && risk.p6_task_id === row.p6TaskId;
  return (risk) => risk.activity_id === row.activityId;
}

// One sparkline per top risk: its score in each period, 0 where the period has no result or
// does not rank the activity.
export function buildSparklines(rows, periods, results) {
  const labels = sparklinePeriodLabels(periods);
  return rows.slice(0, 3).map((row) => {
    const matches = sameActivity(row);
    const values = results.map(
      (result) => (result?.top_risks ?? []).find(matches)?.activity_risk_score ?? 0,
    );
    const name = row.description ?? "";
    return {
      label: [...name].length > 20 ? `${firstChars(name, 18)}\u2026` : name,
      values,
      color: SPARK_COLOURS[row.severity],
      periods: labels,
      points: sparklinePoints(values, SPARK_BOX),
    };
  });
}

function showEmpty(view, project) {
  Object.assign(view, initialRiskView(), {
    empty: true,
    headline: "No risks identified in the current schedule.",
    unmitigated: metric("0", "ok"),
    activeRisks: "0",
    worsening: metric("0", "ok"),
    dataDate: project.dataDate ?? "",
  });
}

function applyLatest(view, project, result) {
  const rows = result.top_risks.map(riskRow);
  const counts = result.panel3_counts;
  const headline = riskHeadline(result);
  const worsening = rows.filter((row) => row.direction === "worsening").length;
  const first = rows[0];
  const narrative = [headline];
  if (result.risk_movement) narrative.push(movementLine(result.risk_movement));
  Object.assign(view, {
    empty: false,
    rows,
    unmitigated: metric(String(counts.critical), counts.critical > 0 ? "critical" : "ok"),
    activeRisks: String(counts.total),
    worsening: metric(String(worsening), worsening >= 2 ? "critical" : worsening === 1 ? "warning" : "ok"),
    highestImpact: metric(first.impact, first.severity === "critical" ? "critical" : "warning"),
    highestImpactName: firstChars((first.description ?? "").toUpperCase(), 24),
    headline,
    dataDate: project.dataDate ?? "",
    narrative,
  });
  return rows;
}

async function loadSparklines(view, project, rows, run) {
  const periods = (project.periods ?? []).slice(-4);
  if (periods.length === 0 || rows.length === 0) return;
  const results = await Promise.all(
    periods.map((period) => run("risk_inference", null, period.id).catch(() => null)),
  );
  view.sparklines = buildSparklines(rows, periods, results);
}

async function loadWhatIfs(view, rows, run, periodId) {
  const sentences = [];
  for (const row of rows.slice(0, 3)) {
    if (row.impactDays === 0) continue;
    try {
      const result = await run("what_if", { scenario: riskScenario(row, periodId) }, periodId);
      sentences.push(...whatIfSentences(row, result));
    } catch {
      // A scenario that cannot run adds nothing to the narrative.
    }
  }
  view.narrative.push(...(sentences.length ? sentences : [closingLine(rows)]));
}

// `run(engine, parameters, periodId)` sends one engine and resolves with the reply's result.
export async function loadRisks(view, project, run, periodId) {
  let rows;
  try {
    const result = await run("risk_inference", null, periodId);
    if (!Array.isArray(result?.top_risks) || result.top_risks.length === 0) {
      showEmpty(view, project);
      return;
    }
    rows = applyLatest(view, project, result);
  } catch {
    showEmpty(view, project);
    return;
  }
  const sparklines = loadSparklines(view, project, rows, run);
  await loadWhatIfs(view, rows, run, periodId);
  await sparklines;
}
