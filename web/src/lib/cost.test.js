import { describe, expect, test } from "vitest";
import {
  FIGURES_NOT_READ,
  NOT_VALID,
  UPLOAD_FAILED,
  chooseView,
  costFigures,
  initialCostView,
  periodLabels,
  sCurve,
  uploadCostData,
  varianceBars,
} from "./cost.js";

const result = (overrides) => ({
  bac: 2000000,
  ac: 900000,
  eac_management: 2250000,
  vac_management: -250000,
  cpi: 0.92,
  cv_percent: -3.24,
  s_curve: { pv_curve: [], ev_curve: [], ac_curve: [] },
  ...overrides,
});

describe("figures", () => {
  test.each([
    [{}, "+$250K critical", "+3.2% over budget", "$2.3M critical"],
    [{ vac_management: 250000, cv_percent: 3.24, eac_management: 1750000 }, "$250K ok", "-3.2% over budget", "$1.8M ok"],
    [{ vac_management: 0, cv_percent: 0, eac_management: 2000000 }, "+$0 ok", "+0.0% over budget", "$2.0M ok"],
    [{ cv_percent: null }, "+$250K critical", "", "$2.3M critical"],
    [{ cv_percent: 0.04 }, "+$250K critical", "-0.0% over budget", "$2.3M critical"],
  ])("%j", (fields, vac, sub, forecast) => {
    const shown = costFigures(result(fields));
    expect([`${shown.vac.value} ${shown.vac.tone}`, shown.vacSub, `${shown.forecast.value} ${shown.forecast.tone}`]).toEqual([vac, sub, forecast]);
  });

  test.each([
    [null, "0.00 ok"],
    [0.9, "0.90 warning"],
    [0.949, "0.95 warning"],
    [0.95, "0.95 ok"],
    [0.8999, "0.90 critical"],
  ])("a CPI of %j shows %s", (cpi, shown) => {
    const { cpi: figure, cpiSub } = costFigures(result({ cpi }));
    expect(`${figure.value} ${figure.tone}`).toBe(shown);
    expect(cpiSub).toBe("STABLE");
  });
});

describe("choosing the view", () => {
  const run = (answer) => async (engine, parameters) => {
    run.calls.push([engine, parameters]);
    if (answer instanceof Error) throw answer;
    return answer;
  };
  run.calls = [];

  test("a project without a cost period shows the empty state and runs nothing", () => {
    const view = initialCostView();
    view.shown = true;
    expect(chooseView(view, { id: "p", costPeriodId: null }, run({}))).toBeNull();
    expect(view.shown).toBe(false);
    expect(view.costNote).toBe("");
  });

  test.each([
    ["a result", result(), true],
    ["a zero budget", result({ bac: 0 }), false],
    ["no result", null, false],
    ["a failed run", new Error("ENGINE_COST_PERIOD_NOT_FOUND"), false],
  ])("%s", async (_, answer, shown) => {
    run.calls = [];
    const view = initialCostView();
    await chooseView(view, { id: "p", costPeriodId: "c1", dataDate: "2026-01-05" }, run(answer));
    expect(run.calls).toEqual([["earned_value", { cost_period_id: "c1" }]]);
    expect(view.shown).toBe(shown);
    // A project with a cost period but no figures says why the panel stays empty.
    expect(view.costNote).toBe(shown ? "" : FIGURES_NOT_READ);
    if (shown) expect([view.headline, view.budget, view.actual, view.dataDate]).toEqual(["Cost position loaded.", "$2.0M", "$900K", "2026-01-05"]);
  });
});

describe("cost upload", () => {
  const selection = { file_path: "/tmp/cost.csv", file_name: "cost.csv" };
  const deps = (overrides) => ({
    openDialog: async () => ({ selection }),
    validate: async () => ({ is_valid: true }),
    importCost: async (_, projectId) => ({ project_id: projectId }),
    ...overrides,
  });

  test.each([
    ["a cancelled dialog", { openDialog: async () => ({ selection: null }) }, ""],
    ["a file that is not valid", { validate: async () => ({ is_valid: false }) }, NOT_VALID],
    ["a refused import", { importCost: async () => Promise.reject({ code: "COST_FILE_EMPTY", message: "secret" }) }, UPLOAD_FAILED],
    ["a fault of the page", { validate: async () => { throw new TypeError("broken reply"); } }, "broken reply"],
  ])("%s", async (_, overrides, error) => {
    const view = initialCostView();
    expect(await uploadCostData(view, { id: "p" }, deps(overrides))).toBeNull();
    expect([view.uploadError, view.uploading, view.shown]).toEqual([error, false, false]);
  });

  test("an import gives the record as it was with the answered cost period", async () => {
    const view = initialCostView();
    const project = { id: "p", name: "Tower" };
    const upload = uploadCostData(view, project, deps());
    expect(view.uploading).toBe(true);
    project.name = "Renamed meanwhile";
    expect(await upload).toEqual({ id: "p", name: "Tower", costPeriodId: "p" });
    expect([view.uploading, view.shown]).toEqual([false, true]);
  });
});

describe("S-curve", () => {
  const points = (values, prefix = "P") => values.map((value, i) => ({ period_label: `${prefix}${i}`, value }));

  test("one PV point: one label at the left edge, a path that only moves, and its tag", () => {
    const curve = sCurve(points([500]), [], []);
    expect(curve.periodLabels).toEqual([{ x: 48, text: "P0" }]);
    expect(curve.pv.path).toBe("M48,10");
    expect(curve.ev).toBeNull();
    expect(curve.dataDateX).toBe(630);
    expect(curve.valueLabels.map((label) => label.text)).toEqual(["$500", "$400", "$300", "$200", "$100", "$0"]);
  });

  test("ten PV points label every second point and the last at the right edge", () => {
    const labels = periodLabels(points([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]));
    expect(labels.map((label) => label.text)).toEqual(["P0", "P2", "P4", "P6", "P8", "P9"]);
    expect(labels.at(-1).x).toBe(630);
    expect(labels[1].x).toBeCloseTo(48 + (2 / 9) * 582);
  });

  test.each([
    [2, ["P0", "P1"]],
    [5, ["P0", "P1", "P2", "P3", "P4"]],
    [6, ["P0", "P1", "P2", "P3", "P4", "P5"]],
    [7, ["P0", "P1", "P2", "P3", "P4", "P5", "P6"]],
    [9, ["P0", "P2", "P4", "P6", "P8"]],
  ])("%d points are labelled %j", (n, texts) =>
    expect(periodLabels(points(Array(n).fill(1))).map((label) => label.text)).toEqual(texts),
  );

  test("all series empty draw nothing but six $0 labels and the data date at the right edge", () => {
    const curve = sCurve([], [], []);
    expect([curve.pv, curve.ev, curve.ac, curve.area, curve.periodLabels]).toEqual([null, null, null, null, []]);
    expect(curve.valueLabels.map((label) => label.text)).toEqual(Array(6).fill("$0"));
    expect(curve.dataDateX).toBe(630);
  });

  test("EV and AC sit on the PV axis by their labels, and the data date follows the last EV point", () => {
    const curve = sCurve(points([100, 200, 300, 400, 400]), points([90, 180]), points([95, 210]));
    expect(curve.ev.points.map((p) => p.x)).toEqual([48, 48 + 582 / 4]);
    expect(curve.dataDateX).toBe(48 + 582 / 4);
    expect(curve.area).toBe(`M48,165 L193.5,120 L193.5,210 L48,210 Z`);
    expect(curve.ac.last.y).toBeCloseTo(210 - (210 / 400) * 200);
  });

  test("a series whose labels are not on the axis spans the plot by its own index", () => {
    const curve = sCurve(points([100, 200, 300]), points([50, 60], "C"), []);
    expect(curve.ev.points.map((p) => p.x)).toEqual([48, 630]);
  });
});

test("variance bars meet at the axis, favourable to its left", () => {
  const [over, under] = varianceBars([
    { label: "Steel", value: -40000, favourable: false },
    { label: "Civils", value: 20000, favourable: true },
  ]);
  expect(over).toMatchObject({ bar: { x: 200, y: 16, width: 120 }, value: { x: 326, y: 32, text: "$40K" } });
  expect(under).toMatchObject({ bar: { x: 140, y: 48, width: 60 }, value: { x: 206, text: "+$20K" }, label: { x: 192, y: 60 } });
  expect(varianceBars([{ label: "Nil", value: 0 }])[0].bar.width).toBe(0);
});
