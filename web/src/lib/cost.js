// "What Will It Cost?": the earned-value figures, the cost S-curve and the variance bars, and
// the cost upload that gives a project its cost period.

import { NOT_KNOWN } from "./format.js";
import { fixed, fmtMoney } from "./numbers.js";

export const NOT_VALID = "Cost file is not valid. Please check the format and try again.";
export const UPLOAD_FAILED = "Cost upload failed.";
// A cost file is checked and recorded, but its figures are not read; said plainly, so an
// upload that leaves the panel empty does not seem to have failed or to have worked.
export const FIGURES_NOT_READ =
  "The cost file was checked, but its figures are not read, so earned value has nothing to show.";

const figure = (value = NOT_KNOWN, tone = "neutral") => ({ value, tone });

export function initialCostView() {
  return {
    shown: false,
    uploading: false,
    uploadError: "",
    costNote: "",
    headline: "",
    vac: figure(),
    vacSub: "",
    budget: NOT_KNOWN,
    actual: NOT_KNOWN,
    forecast: figure(),
    cpi: figure(),
    cpiSub: "",
    dataDate: "",
    pv: [],
    ev: [],
    ac: [],
    bars: [],
    narrative: [],
  };
}

const signed = (value, text) => `${value >= 0 ? "+" : ""}${text}`;

export function costFigures(result) {
  const bac = result.bac;
  const eac = result.eac_management ?? 0;
  const cpi = result.cpi;
  const cpiForTone = cpi ?? 1;
  // The result holds budget minus forecast; the panel shows the forecast's excess.
  const overrun = -(result.vac_management ?? 0);
  const cvPercent = result.cv_percent;
  return {
    budget: fmtMoney(bac),
    actual: fmtMoney(result.ac ?? 0),
    forecast: figure(fmtMoney(eac), eac > bac ? "critical" : "ok"),
    cpi: figure(
      cpi === null || cpi === undefined ? "0.00" : fixed(cpi, 2),
      cpiForTone < 0.9 ? "critical" : cpiForTone < 0.95 ? "warning" : "ok",
    ),
    vac: figure(signed(overrun, fmtMoney(overrun)), overrun > 0 ? "critical" : "ok"),
    vacSub:
      cvPercent === null || cvPercent === undefined
        ? ""
        : `${signed(-cvPercent, fixed(-cvPercent, 1))}% over budget`,
    cpiSub: String(result.cpi_trend ?? "stable").toUpperCase(),
  };
}

// `run(engine, parameters)` sends one engine and resolves with the reply's result.
export async function loadEarnedValue(view, project, run) {
  let result = null;
  try {
    result = await run("earned_value", { cost_period_id: project.costPeriodId });
  } catch {
    // No figures were stored for the cost period: the note below says why.
  }
  if (!result || !result.bac) {
    view.shown = false;
    view.costNote = FIGURES_NOT_READ;
    return;
  }
  const curves = result.s_curve ?? {};
  Object.assign(view, costFigures(result), {
    headline: result.headline ?? "Cost position loaded.",
    bars: result.variance_categories ?? [],
    narrative: result.narrative ?? [],
    dataDate: project.dataDate ?? "",
    pv: curves.pv_curve ?? [],
    ev: curves.ev_curve ?? [],
    ac: curves.ac_curve ?? [],
  });
}

export function chooseView(view, project, run) {
  if (!project) return null;
  if (!project.costPeriodId) {
    view.shown = false;
    return null;
  }
  view.shown = true;
  return loadEarnedValue(view, project, run);
}

// Resolves with the copy of the project record that carries its new cost period, or null.
export async function uploadCostData(view, project, { openDialog, validate, importCost }) {
  const startedAs = { ...project };
  view.uploading = true;
  view.uploadError = "";
  try {
    const { selection } = await openDialog();
    if (!selection) return null;
    const validation = await validate(selection.file_path, selection.file_name);
    if (validation?.is_valid !== true) {
      view.uploadError = NOT_VALID;
      return null;
    }
    const imported = await importCost(selection.file_path, startedAs.id);
    view.shown = true;
    return { ...startedAs, costPeriodId: imported.project_id };
  } catch (error) {
    view.uploadError = error instanceof Error ? error.message : UPLOAD_FAILED;
    return null;
  } finally {
    view.uploading = false;
  }
}

// The S-curve: plot from x 48 to 630 and from y 10 (the largest value) to 210 (zero).
export const SCURVE = { left: 48, right: 630, top: 10, bottom: 210, width: 582, height: 200 };

const axisX = (index, count) => SCURVE.left + (index / Math.max(count - 1, 1)) * SCURVE.width;

export function periodLabels(axis) {
  const n = axis.length;
  if (n === 0) return [];
  if (n === 1) return [{ x: SCURVE.left, text: axis[0].period_label }];
  const shown = Math.min(n, 5);
  const step = Math.max(1, Math.floor((n - 1) / (shown - 1)));
  const labels = [];
  for (let i = 0; i < n; i += step) labels.push({ x: axisX(i, n), text: axis[i].period_label });
  if (labels.at(-1).text !== axis[n - 1].period_label) {
    labels.push({ x: SCURVE.right, text: axis[n - 1].period_label });
  }
  return labels;
}

// A series other than the axis's own sits on the axis by its period labels when all of them
// are found there, else spans the plot by its own index.
function placeSeries(series, axis, isAxis) {
  const byLabel = new Map(axis.map((point, i) => [point.period_label, i]));
  const matches = !isAxis && series.every((point) => byLabel.has(point.period_label));
  return series.map((point, i) =>
    matches ? axisX(byLabel.get(point.period_label), axis.length) : axisX(i, series.length),
  );
}

const pathOf = (points) =>
  points.map(({ x, y }, i) => `${i === 0 ? "M" : "L"}${x},${y}`).join(" ");

export function sCurve(pv, ev, ac) {
  const all = [...pv, ...ev, ...ac].map((point) => point.value ?? 0);
  const max = all.length ? Math.max(...all) : 0;
  const axis = pv.length ? pv : ev;
  const draw = (series, isAxis) => {
    if (series.length === 0 || max <= 0) return null;
    const xs = placeSeries(series, axis, isAxis);
    const points = series.map((point, i) => ({
      x: xs[i],
      y: SCURVE.bottom - ((point.value ?? 0) / max) * SCURVE.height,
    }));
    return { points, path: pathOf(points), last: points.at(-1) };
  };
  const lines = { pv: draw(pv, axis === pv), ev: draw(ev, axis === ev), ac: draw(ac, false) };
  const area = lines.ev
    ? `${lines.ev.path} L${lines.ev.last.x},${SCURVE.bottom} L${SCURVE.left},${SCURVE.bottom} Z`
    : null;
  return {
    gridYs: [10, 60, 110, 160, 210],
    valueLabels: [0, 1, 2, 3, 4, 5].map((i) => ({
      y: 14 + 40 * i,
      text: max > 0 ? fmtMoney(max * (1 - i / 5)) : "$0",
    })),
    periodLabels: periodLabels(axis),
    ...lines,
    area,
    dataDateX: lines.ev?.last.x ?? lines.ac?.last.x ?? SCURVE.right,
  };
}

export function varianceBars(categories) {
  const largest = Math.max(0, ...categories.map((category) => Math.abs(category.value ?? 0)));
  return categories.map((category, k) => {
    const value = category.value ?? 0;
    const y = 16 + 32 * k;
    const width = largest === 0 ? 0 : (Math.abs(value) / largest) * 120;
    const favourable = Boolean(category.favourable);
    return {
      label: { x: 192, y: y + 12, text: category.label },
      bar: { x: favourable ? 200 - width : 200, y, width, height: 24 },
      favourable,
      value: { x: favourable ? 206 : 206 + width, y: y + 16, text: signed(value, fmtMoney(value)) },
    };
  });
}
