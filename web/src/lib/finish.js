// "When Will I Finish?": the figures and their statuses. The load writes into a view record as
// each engine answers, so a component only has to show it; the phase chart's drawing is in
// phaseChart.js.

import { MONTHS, daysBetween, fixed, fmtDays, parseDateTime, roundHalfUp, sparklinePoints } from "./numbers.js";
import { NOT_KNOWN, preferenceValue } from "./format.js";
import { pointsAsOf } from "./periodTrend.js";

export const FIGURES = [
  ["forecast", "Forecast Completion"],
  ["baselineVariance", "BL Date Var."],
  ["ldVariance", "LD Date Var."],
  ["slippage", "Slippage / Period"],
  ["spi", "SPI"],
  ["requiredSpi", "Required SPI"],
  ["timeToLd", "Time to LD"],
];

const figure = (value = NOT_KNOWN, status = "neutral") => ({ value, status });

export function initialFinishView() {
  return {
    headline: "Loading schedule data\u2026",
    figures: Object.fromEntries(FIGURES.map(([key]) => [key, figure()])),
    counts: null,
    dataDate: "",
    trend: [],
    segments: [],
    segmentsLoaded: false,
  };
}

export function dayVarianceStatus(days) {
  if (days > 30) return "critical";
  if (days > 7) return "warning";
  if (days <= 0) return "ok";
  return "neutral";
}

export const VALUE_CLASS = { critical: "vc", warning: "vw", ok: "vk", neutral: "vn" };

export const BOX_CLASS = {
  critical: "metric-item--crit",
  warning: "metric-item--warn",
  ok: "metric-item--neutral",
  neutral: "metric-item--neutral",
};

const dayFigure = (days) => figure(fmtDays(days), dayVarianceStatus(days));

// "Mar'27" of the finish date-time text, read from the text itself.
export function forecastMonth(finishText) {
  const month = Number(finishText.slice(5, 7));
  return `${MONTHS[month - 1]}'${finishText.slice(2, 4)}`;
}

export function criticalHeadline(critical, nearCritical) {
  return critical > 0
    ? `Critical path has ${critical} activities. Near-critical: ${nearCritical}.`
    : "Schedule data loaded.";
}

// "LD" as a whole word, or "liquidated" and "damage" with at most one character between.
export const isLdMilestone = (name) => /\bLD\b/i.test(name) || /liquidated.?damage/i.test(name);

export function spiFigures(cpli) {
  const required = 1 / cpli;
  return {
    spi: figure(fixed(cpli, 2), cpli < 0.9 ? "critical" : cpli < 1 ? "warning" : "ok"),
    requiredSpi: figure(
      fixed(required, 2),
      required > 1.3 ? "critical" : required > 1.1 ? "warning" : "ok",
    ),
  };
}

// "+" means the forecast finish lies after the LD date.
export function timeToLdFigure(ldDateText, finishText) {
  const days = roundHalfUp(daysBetween(parseDateTime(finishText), parseDateTime(ldDateText)));
  return figure(fmtDays(-days), days < 0 ? "critical" : days < 30 ? "warning" : "ok");
}

function setAll(view, status) {
  for (const [key] of FIGURES) view.figures[key] = figure(NOT_KNOWN, status);
}

function applyBaseline(view, result) {
  if (!result?.summary) return null;
  view.figures.baselineVariance = dayFigure(result.summary.completion_variance_days ?? 0);
  const milestone = (result.milestones ?? []).find((entry) => isLdMilestone(entry.task_name ?? ""));
  if (milestone && milestone.variance_days !== null && milestone.variance_days !== undefined) {
    view.figures.ldVariance = dayFigure(milestone.variance_days);
    return milestone.variance_days;
  }
  view.figures.ldVariance = figure("N/A");
  return null;
}

function applyTrending(view, result, project, finishText, ldVariance) {
  if ((result?.period_count ?? 0) <= 1) {
    for (const key of ["slippage", "spi", "requiredSpi"]) view.figures[key] = figure("1 period");
    if (!project.baselineId) view.figures.timeToLd = figure("1 period");
    return;
  }
  const periodId = project.latestPeriodId;
  const completion = pointsAsOf(result.completion_date_trend?.points ?? [], periodId);
  const movement = completion.at(-1)?.movement_from_previous_days;
  if (movement !== null && movement !== undefined) view.figures.slippage = dayFigure(movement);
  const cpli = (result.risk_trends ?? []).find((trend) => trend.metric_name === "CPLI");
  const last = pointsAsOf(cpli?.points ?? [], periodId).at(-1)?.value;
  if (last !== null && last !== undefined) Object.assign(view.figures, spiFigures(last));
  const ldDate = preferenceValue(project.preferences ?? [], "ld_date");
  if (ldDate !== "" && parseDateTime(ldDate) !== null) {
    view.figures.timeToLd = timeToLdFigure(ldDate, finishText);
  } else if (ldVariance !== null) {
    view.figures.timeToLd = dayFigure(ldVariance);
  }
  view.trend = trendValues(completion);
}

// One value per point: the forecast completion as a day number, later dates higher.
export function trendValues(points) {
  return points
    .map((point) => parseDateTime(point.forecast_completion_date))
    .filter((ms) => ms !== null)
    .map((ms) => ms / 86400000);
}

export const TREND_BOX = { width: 100, height: 24, padX: 2, padY: 2 };

export const trendPoints = (values) => sparklinePoints(values, TREND_BOX);

// Runs the four engines one after another and writes each answer into `view`. `run` sends one
// engine and resolves with the reply's result.
export async function loadFinish(view, project, run) {
  if (!project.latestPeriodId) {
    console.error("[Panel1] No latestPeriodId on project \u2014 cannot run engine.");
    view.headline = "No schedule period available.";
    return;
  }
  let finishText;
  try {
    const cpm = await run("critical_path", null);
    finishText = cpm?.cpm_output?.project_finish_date;
    if (!finishText) {
      console.error(
        "[Panel1] CPM engine returned no cpm_output or missing project_finish_date.",
        cpm,
      );
      view.headline = "Schedule engine returned incomplete data.";
      return;
    }
    view.figures.forecast = figure(forecastMonth(finishText), "critical");
    const activities = cpm.cpm_output.scheduled_activities ?? [];
    const critical = activities.filter((activity) => activity.is_critical).length;
    const nearCritical = activities.filter((activity) => activity.is_near_critical).length;
    view.headline = criticalHeadline(critical, nearCritical);
    view.counts = { critical, nearCritical };
    view.dataDate = project.dataDate ?? "";

    let ldVariance = null;
    if (!project.baselineId) {
      view.figures.baselineVariance = figure("No baseline");
      view.figures.ldVariance = figure("No baseline");
    } else {
      const comparison = await run("baseline_comparison", { baseline_id: project.baselineId });
      ldVariance = applyBaseline(view, comparison);
    }
    applyTrending(view, await run("trending", null), project, finishText, ldVariance);
  } catch (error) {
    console.error("[Panel1] Engine call failed:", error);
    view.headline = "Unable to load schedule data.";
    setAll(view, "neutral");
    view.dataDate = "";
    view.counts = null;
    view.trend = [];
    return;
  }
  try {
    const chunks = await run("chunking", null);
    if ((chunks?.segments ?? []).length > 0) {
      // Only what the chart draws is kept; a segment also carries all of its activities.
      view.segments = chunks.segments.map(
        ({ label, earliest_start, latest_finish, baseline_start, baseline_finish, percent_complete, float_severity }) => ({
          label,
          earliest_start,
          latest_finish,
          baseline_start,
          baseline_finish,
          percent_complete,
          float_severity,
        }),
      );
      view.segmentsLoaded = true;
    }
  } catch {
    // The chart keeps what it shows; the figures above stand on their own.
  }
}

// Three commentary lines from what the load found; none before the critical path answered.
export function commentary(view) {
  if (!view.counts) return [];
  const { baselineVariance, ldVariance, forecast, slippage, timeToLd } = view.figures;
  const { critical, nearCritical } = view.counts;
  const known = (value) => value !== NOT_KNOWN;
  const drivers =
    critical > 0
      ? `${critical} critical and ${nearCritical} near-critical activities drive the ${forecast.value} finish.`
      : `No activity is flagged critical; the forecast finish is ${forecast.value}.`;
  let baseline = "The baseline comparison is not available.";
  if (baselineVariance.value === "No baseline") baseline = "There is no baseline to compare the forecast with.";
  else if (known(baselineVariance.value)) {
    baseline =
      `The forecast finish is ${baselineVariance.value} against the baseline` +
      (known(ldVariance.value) && ldVariance.value !== "N/A" ? `, ${ldVariance.value} at the LD milestone.` : ".");
  }
  let trend = "Trends need a second period.";
  // Read as of its own period, an older export imported last has a trend of one point.
  if (view.trend.length === 1 && !known(slippage.value)) trend = "No stored period is dated before this one.";
  else if (known(slippage.value) && slippage.value !== "1 period") {
    trend =
      `The finish moved ${slippage.value} in the last period` +
      (known(timeToLd.value) ? `; time to LD ${timeToLd.value}.` : ".");
  }
  return [drivers, baseline, trend].map((line) => `\u2022 ${line}`);
}
