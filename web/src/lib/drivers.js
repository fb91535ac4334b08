// "What Is Driving That Date?": the driver callout, the five metrics and the evidence rows,
// written into a view record as each engine answers. Hours become working days by dividing
// by 8; whole days round halves upwards.

import { NOT_KNOWN } from "./format.js";
import { daysBetween, fixed, parseDateTime, plural, roundHalfUp } from "./numbers.js";
import { movementsAsOf, pointsAsOf } from "./periodTrend.js";
import { timeTicks } from "./timeAxis.js";

const metric = (value = NOT_KNOWN, status = "neutral") => ({ value, status });

export function initialDriverView() {
  return {
    headline: "Loading driver analysis\u2026",
    driver: NOT_KNOWN,
    driverStatus: NOT_KNOWN,
    requiredRate: metric(),
    nearCritical: metric(),
    nearCriticalMovement: "",
    floatErosion: metric(),
    longestPath: metric(),
    burnRate: metric(),
    dataDate: "",
    criticalDays: null,
    rows: [],
    floatPoints: [],
  };
}

export const STATUS_CLASS = { critical: "vc", warning: "vw", neutral: "" };

const band = (value, critical, warning) =>
  value > critical ? "critical" : value > warning ? "warning" : "neutral";

const days = (hours) => roundHalfUp((hours ?? 0) / 8);

export function driverHeadline(criticalDays, nearCriticalCount) {
  return criticalDays <= 0
    ? `Critical path has zero float. Near-critical activities: ${nearCriticalCount}.`
    : `Critical path float: ${criticalDays} working days. Near-critical: ${nearCriticalCount}.`;
}

// The activity that ends the critical path, else the critical activity with the least float.
export function drivingActivity(result, critical) {
  const path = result.critical_path ?? [];
  if (path.length > 0) return path.at(-1).task_name;
  if (critical.length === 0) return null;
  return critical.reduce((least, activity) =>
    (activity.total_float_hours ?? 0) < (least.total_float_hours ?? 0) ? activity : least,
  ).task_name;
}

// Days lost on the critical path against the baseline set the pace still needed to hold it.
export function requiredRate(pathHours, varianceDays) {
  if (pathHours === null || pathHours === undefined || !(varianceDays > 0)) return null;
  const pathDays = pathHours / 8;
  const remaining = pathDays - varianceDays;
  if (!(remaining > 0)) return null;
  const rate = pathDays / remaining;
  return metric(`${fixed(rate, 1)}x`, band(rate, 1.3, 1.1));
}

// Pairs, newest first, in which nothing moved into or out of "Critical".
export function stablePeriods(movements) {
  let count = 0;
  for (const movement of [...movements].reverse()) {
    const changed = (movement.transitions ?? []).some(
      (t) => (t.from_category === "Critical") !== (t.to_category === "Critical"),
    );
    if (changed) break;
    count += 1;
  }
  return count;
}

export function driverStatusText(stable) {
  if (stable === 0) return "Changed this period";
  return `Unchanged ${stable} period${stable === 1 ? "" : "s"}`;
}

export function movementText(points) {
  if (points.length < 2) return "";
  const movement = points.at(-1).movement_from_previous;
  if (!movement) return "NO CHANGE";
  return `${movement > 0 ? "+" : ""}${movement} THIS PERIOD`;
}

export function floatFigures(points) {
  if (points.length < 2) return {};
  const hours = (point) => point.critical_path_float_hours ?? 0;
  const last = hours(points.at(-1));
  const erosion = roundHalfUp(Math.abs(hours(points.at(-2)) - last) / 8);
  const figures = { floatErosion: metric(`${erosion}d`, band(erosion, 20, 7)) };
  const first = hours(points[0]);
  if (first > 0) {
    const burn = ((first - last) / first) * 100;
    figures.burnRate = metric(`${roundHalfUp(burn)}%`, band(burn, 80, 50));
  }
  return figures;
}

const MAX_ROWS = 8;
const TOP_DRIVERS = 3;

// The critical and near-critical activities, least float first; the first three are the top
// drivers. At most five days of float is a warning, none or less is critical.
export function driverRows(activities) {
  return activities
    .filter((activity) => activity.is_critical || activity.is_near_critical)
    .map((activity, order) => ({ activity, order }))
    .sort(
      (a, b) =>
        (a.activity.total_float_hours ?? 0) - (b.activity.total_float_hours ?? 0) || a.order - b.order,
    )
    .slice(0, MAX_ROWS)
    .map(({ activity }, index) => {
      const floatDays = days(activity.total_float_hours);
      return {
        rank: index + 1,
        name: activity.task_name,
        floatDays,
        severity: floatDays <= 0 ? "critical" : floatDays <= 5 ? "warning" : "ok",
        topDriver: index < TOP_DRIVERS,
        start: activity.early_start,
        finish: activity.early_finish,
      };
    });
}

function blank(view) {
  Object.assign(view, initialDriverView(), { headline: "Unable to load driver analysis." });
}

export async function loadDrivers(view, project, run) {
  try {
    const cpm = await run("critical_path", null);
    const activities = cpm?.cpm_output?.scheduled_activities;
    if (!Array.isArray(activities)) return;
    const critical = activities.filter((activity) => activity.is_critical);
    const nearCount = activities.filter((activity) => activity.is_near_critical).length;
    // A reduce, not a spread: a large schedule has more critical activities than a call
    // takes arguments.
    const minFloat = critical.length
      ? critical.reduce((least, activity) => Math.min(least, activity.total_float_hours ?? 0), Infinity)
      : 0;
    const criticalDays = days(minFloat);
    view.criticalDays = criticalDays;
    view.nearCritical = metric(String(nearCount), band(nearCount, 10, 5));
    view.nearCriticalMovement = "";
    view.headline = driverHeadline(criticalDays, nearCount);
    view.dataDate = project.dataDate ?? "";
    view.driver = drivingActivity(cpm, critical) ?? view.driver;
    const pathHours = cpm.total_critical_path_duration_hours;
    if (pathHours !== null && pathHours !== undefined) {
      const length = days(pathHours);
      view.longestPath = metric(`${length}d`, band(length, 200, 100));
    }
    view.rows = driverRows(activities);

    if (!project.baselineId) {
      view.requiredRate = metric("No baseline");
      view.floatErosion = metric("1 period");
    } else {
      const comparison = await run("baseline_comparison", { baseline_id: project.baselineId });
      if (comparison?.summary) {
        const variance = Math.abs(comparison.summary.average_finish_variance_days ?? 0);
        const erosion = roundHalfUp(variance);
        view.floatErosion = metric(`${erosion}d`, band(erosion, 20, 7));
        view.requiredRate = requiredRate(pathHours, variance) ?? view.requiredRate;
      }
    }

    const trending = await run("trending", null);
    if ((trending?.period_count ?? 0) <= 1) {
      view.driverStatus = "1 period";
      view.nearCriticalMovement = "";
      if (view.floatErosion.value === NOT_KNOWN) view.floatErosion = metric("1 period");
      view.burnRate = metric("1 period");
      return;
    }
    const periodId = project.latestPeriodId;
    view.driverStatus = driverStatusText(stablePeriods(movementsAsOf(trending.status_movements ?? [], periodId)));
    const floatPoints = pointsAsOf(trending.float_trend?.points ?? [], periodId);
    Object.assign(view, floatFigures(floatPoints));
    view.floatPoints = floatPoints;
    view.nearCriticalMovement = movementText(pointsAsOf(trending.near_critical_trend?.points ?? [], periodId));
  } catch {
    blank(view);
  }
}

// Narrative lines from what the load found.
export function driverNarrative(view) {
  const lines = [];
  if (view.driver !== NOT_KNOWN) {
    const days = view.criticalDays ?? 0;
    lines.push(
      days > 0
        ? `${view.driver} ends the critical path, which holds ${days} working days of float.`
        : `${view.driver} ends the critical path, which has no float left.`,
    );
  }
  if (view.nearCritical.value !== NOT_KNOWN) {
    lines.push(`${view.nearCritical.value} activities are near-critical and could join the critical path.`);
  }
  if (view.floatPoints.length >= 2) lines.push(floatLine(view.floatPoints, view.burnRate.value));
  return lines;
}

// How the critical path's float moved in the last period and where it stands: below zero the
// path is late, else the part of the first period's float used up, when there was any.
export function floatLine(points, burn) {
  const hours = (point) => point.critical_path_float_hours ?? 0;
  const movedHours = hours(points.at(-1)) - hours(points.at(-2));
  // The same count as the Float Erosion card.
  const moved = roundHalfUp(Math.abs(movedHours) / 8);
  const workingDays = (count) => `${count} working day${plural(count)}`;
  const change =
    moved === 0
      ? "Critical path float did not change this period"
      : `Critical path float ${movedHours < 0 ? "fell" : "rose"} by ${workingDays(moved)} this period`;
  const last = roundHalfUp(hours(points.at(-1)) / 8);
  if (last < 0) return `${change}; the critical path is ${workingDays(-last)} behind.`;
  if (burn === NOT_KNOWN || burn === "1 period") return `${change}.`;
  return `${change}; ${burn} of the first period's float is consumed.`;
}

// The mini-Gantt of the driver table: every row on one time scale of 0 to 260 units of its
// 300, leaving room for the duration label; the time axis over it names the intervals that
// start on that scale, in labels of --size-svg-label.
export const GANTT = { span: 260, width: 300, font: 9 };

export function ganttScale(rows, dataDate) {
  const times = rows
    .flatMap((row) => [parseDateTime(row.start), parseDateTime(row.finish)])
    .filter((ms) => ms !== null);
  const dd = parseDateTime(dataDate ?? "");
  if (dd !== null) times.push(dd);
  if (times.length === 0) return null;
  const start = Math.min(...times);
  const end = Math.max(...times);
  return { start, end: end > start ? end : start + 86400000 };
}

const xAt = (scale, ms) =>
  GANTT.span * Math.min(1, Math.max(0, (ms - scale.start) / (scale.end - scale.start)));

export const axisTicks = (scale) =>
  timeTicks(scale, { width: GANTT.span, fontSize: GANTT.font, overhang: GANTT.width - GANTT.span });

const SEVERITY_COLOURS = { critical: "#B91C1C", warning: "#C2410C", ok: "#9E9C96" };

export function ganttBars(row, scale, dataDate) {
  const start = parseDateTime(row.start);
  const finish = parseDateTime(row.finish);
  if (!scale || start === null || finish === null) return null;
  const x0 = xAt(scale, start);
  const x1 = Math.max(x0 + 2, xAt(scale, finish));
  const dd = parseDateTime(dataDate ?? "");
  const split = dd === null ? x0 : Math.min(x1, Math.max(x0, xAt(scale, dd)));
  const bars = [];
  if (split > x0) bars.push({ x: x0, width: split - x0, colour: "#047857", opacity: 1 });
  if (x1 > split) {
    bars.push({ x: split, width: x1 - split, colour: SEVERITY_COLOURS[row.severity], opacity: bars.length ? 1 : 0.6 });
  }
  return {
    bars,
    ddX: dd === null ? null : xAt(scale, dd),
    label: { x: x1 + 4, text: `${roundHalfUp(daysBetween(start, finish))}d` },
  };
}
