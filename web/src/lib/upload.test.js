import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import {
  MESSAGES,
  cancel,
  cancelDelete,
  confirmDelete,
  dragChanged,
  droppedOnHost,
  importProgressOf,
  importProgressed,
  initialUploadView,
  notLaterThan,
  olderPeriodText,
  openChosen,
  openRecent,
  simulateValidation,
  validateInHost,
  zoneTakesClick,
  zoneTakesKey,
} from "./upload.js";

const validation = (overrides) => ({
  is_valid: true,
  projects: [{ project_name: "Tower", activity_count: 12345, data_date: null, has_baseline: true, calendar_count: 3 }],
  warnings: ["2 activities have no calendar"],
  ...overrides,
});

// The look-up of the export's P6 project: not stored.
const notStored = async () => ({ exists: false, project_id: null, project_name: null, latest_data_date: null });

const loaded = { project: { id: "p1", project_name: "Tower", last_accessed_at: "t" }, periods: [{}], latest_period_id: "per-1", baseline_id: null, preferences: [] };

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("phases", () => {
  test.each([
    ["idle", "enter", "dragover"],
    ["error", "over", "dragover"],
    ["dragover", "leave", "idle"],
    ["error", "leave", "error"],
    ["parsing", "drop", "idle"],
  ])("%s after %s is %s", (phase, type, next) => {
    const view = initialUploadView();
    view.phase = phase;
    dragChanged(view, type);
    expect(view.phase).toBe(next);
  });

  test("the zone takes clicks only when idle or failed, keys in all but parsing", () => {
    const phases = ["idle", "dragover", "parsing", "error"];
    expect(phases.filter(zoneTakesClick)).toEqual(["idle", "error"]);
    expect(phases.filter(zoneTakesKey)).toEqual(["idle", "dragover", "error"]);
  });

  test("cancel forgets the chosen file and the error", () => {
    const view = initialUploadView();
    Object.assign(view, { phase: "validated", errorText: "x", progress: 100, chosen: { path: "/a.xer", name: "a.xer" } });
    cancel(view);
    expect(view).toMatchObject({ phase: "idle", errorText: "", progress: 0, chosen: { path: null, name: null } });
  });
});

describe("validation inside the host", () => {
  test("a name that is not .xer fails before anything is sent", async () => {
    const view = initialUploadView();
    const validate = vi.fn();
    await validateInHost(view, "/a/schedule.xer.bak", "schedule.xer.bak", { validate });
    expect(validate).not.toHaveBeenCalled();
    expect(view).toMatchObject({ phase: "error", errorText: MESSAGES.notXer });
  });

  test("the bar creeps to 80 while the reply is awaited, then stands at 100 with the summary", async () => {
    const view = initialUploadView();
    let answer;
    const pending = validateInHost(view, "/a/PLAN.XER", "PLAN.XER", {
      validate: () => new Promise((resolve) => (answer = resolve)),
      checkProject: notStored,
    });
    expect(view.phase).toBe("parsing");
    vi.advanceTimersByTime(150 * 12);
    expect(view.progress).toBe(80);
    answer(validation());
    await pending;
    vi.advanceTimersByTime(1000);
    expect(view.progress).toBe(100);
    expect(view.phase).toBe("validated");
    expect(view.chosen).toEqual({ path: "/a/PLAN.XER", name: "PLAN.XER" });
    expect(view.summary).toMatchObject({ projectName: "Tower", activities: "12,345", dataDate: "Unknown", calendars: 3, relationships: "\u2014", olderPeriod: "" });
  });

  describe("an export of a stored project", () => {
    const dated = (data_date) => validation({ projects: [{ project_id: "4533", project_name: "Tower", activity_count: 1, data_date, calendar_count: 1 }] });
    const stored = (latest_data_date) => async () => ({ exists: true, project_id: "p1", project_name: "Tower", latest_data_date });

    test.each([
      ["earlier", "2013-08-03T00:00:00", "2013-09-02T00:00:00", true],
      ["the same", "2013-09-02T00:00:00", "2013-09-02T00:00:00", true],
      ["an hour later", "2013-09-02T09:00:00", "2013-09-02T08:00:00", false],
      ["later than an upload time", "2024-06-01T00:00:00", "2024-05-31T12:30:00+00:00", false],
      ["earlier than an upload time", "2024-05-31T12:00:00", "2024-05-31T12:30:00+00:00", true],
    ])("%s than the latest stored period: older %s", async (_, fileDate, latest, older) => {
      expect(notLaterThan(fileDate, latest)).toBe(older);
      const view = initialUploadView();
      const checkProject = vi.fn(stored(latest));
      await validateInHost(view, "/a.xer", "a.xer", { validate: async () => dated(fileDate), checkProject });
      expect(checkProject).toHaveBeenCalledWith("4533");
      expect(view.phase).toBe("validated");
      expect(view.summary.olderPeriod).toBe(older ? olderPeriodText(fileDate, latest) : "");
    });

    test("the card names both days and says what the import will do", () => {
      expect(olderPeriodText("2013-08-03T00:00:00", "2013-09-02T00:00:00")).toBe(
        "The data date of this export, 2013-08-03, is not later than 2013-09-02, that of the latest period stored for this project: the import will add an older period.",
      );
    });

    test.each([
      ["no stored project", notStored, "2013-08-03T00:00:00"],
      ["a failed look-up", async () => Promise.reject({ code: "DATABASE_ERROR" }), "2013-08-03T00:00:00"],
      ["a file without a data date", stored("2013-09-02T00:00:00"), null],
    ])("%s says nothing and still validates", async (_, checkProject, fileDate) => {
      const view = initialUploadView();
      await validateInHost(view, "/a.xer", "a.xer", { validate: async () => dated(fileDate), checkProject });
      expect(view.phase).toBe("validated");
      expect(view.summary.olderPeriod).toBe("");
    });
  });

  test.each([
    ["an invalid reply", () => validation({ is_valid: false }), MESSAGES.invalid],
    ["a reply without projects", () => validation({ projects: [] }), MESSAGES.invalid],
    ["a failed call", () => Promise.reject({ code: "XER_MISSING_TABLE" }), MESSAGES.validate],
  ])("%s fails with its text and stops the bar", async (_, validate, text) => {
    const view = initialUploadView();
    await validateInHost(view, "/a.xer", "a.xer", { validate });
    const progress = view.progress;
    vi.advanceTimersByTime(1000);
    expect(view.progress).toBe(progress);
    expect(view).toMatchObject({ phase: "error", errorText: text });
  });

  test("a host drop validates its first path, or reports the first refused file", async () => {
    const dated = validation({ projects: [{ project_id: "4533", project_name: "Tower", activity_count: 1, data_date: "2024-01-01T00:00:00", calendar_count: 1 }] });
    const validate = vi.fn(async () => dated);
    const view = initialUploadView();
    view.phase = "dragover";
    const checkProject = vi.fn(notStored);
    await droppedOnHost(view, { paths: ["C:\\plans\\tower.xer", "/b.xer"], failures: [] }, { validate, checkProject });
    expect(validate.mock.calls).toEqual([["C:\\plans\\tower.xer", "tower.xer"]]);
    expect(checkProject).toHaveBeenCalledTimes(1);
    for (const [name, text] of [["big.xer", MESSAGES.validate], ["big.csv", MESSAGES.notXer]]) {
      droppedOnHost(view, { paths: [], failures: [{ name, error: "too large" }] }, { validate });
      expect(view).toMatchObject({ phase: "error", errorText: text });
    }
    view.phase = "dragover";
    droppedOnHost(view, { paths: [], failures: [] }, { validate });
    expect(view.phase).toBe("idle");
  });
});

test("the browser simulation fills the bar in seven ticks and knows only the name", () => {
  const view = initialUploadView();
  simulateValidation(view, "plan.xer");
  vi.advanceTimersByTime(120 * 6);
  expect(view.phase).toBe("parsing");
  vi.advanceTimersByTime(120);
  expect(view.phase).toBe("validated");
  expect(view.summary.projectName).toBe("plan");
  expect(view.chosen).toEqual({ path: null, name: "plan.xer" });
});

describe("opening", () => {
  test("the chosen file is imported as a new project and opened with the import's data date", async () => {
    const view = initialUploadView();
    view.chosen = { path: "/u/a.xer", name: "a.xer" };
    view.summary.dataDate = "2024-01-01";
    const warnings = ["Data date 2013-08-03 is not later than the latest stored period's data date 2013-09-02"];
    const importProject = vi.fn(async () => ({ project_id: "p1", data_date: null, warnings }));
    const loadProject = vi.fn(async () => loaded);
    const open = vi.fn();
    await openChosen(view, { importProject, loadProject, open });
    expect(importProject.mock.calls).toEqual([["/u/a.xer", 0, "new_project"]]);
    expect(loadProject.mock.calls).toEqual([["p1"]]);
    expect(open.mock.calls[0][0]).toMatchObject({ id: "p1", dataDate: "2024-01-01", latestPeriodId: "per-1", importWarnings: warnings });
  });

  test.each([
    ["the import", { importProject: () => Promise.reject("refused"), loadProject: async () => loaded }],
    ["the load after it", { importProject: async () => ({ project_id: "p1" }), loadProject: () => Promise.reject("gone") }],
  ])("a failure of %s shows the import text", async (_, deps) => {
    const view = initialUploadView();
    const open = vi.fn();
    await openChosen(view, { ...deps, open });
    expect(open).not.toHaveBeenCalled();
    expect(view).toMatchObject({ phase: "error", errorText: MESSAGES.import });
  });

  test("a recent project opens with its entry's data date, or shows the load text", async () => {
    const view = initialUploadView();
    const open = vi.fn();
    await openRecent(view, { id: "p1", latest_data_date: null }, { loadProject: async () => loaded, open });
    expect(open.mock.calls[0][0].dataDate).toBe("");
    await openRecent(view, { id: "p2" }, { loadProject: () => Promise.reject("gone"), open });
    expect(view).toMatchObject({ phase: "error", errorText: MESSAGES.load });
    expect(console.warn.mock.calls.at(-1)).toEqual(["[UploadScreen] Failed to load project:", "gone"]);
  });
});

describe("deleting", () => {
  const listed = () => [{ id: "p1" }, { id: "p2" }];

  test("a deletion removes the entry once answered and closes the dialog", async () => {
    const view = initialUploadView();
    view.recent = listed();
    view.pendingDeletion = view.recent[1];
    let answer;
    const done = confirmDelete(view, { deleteProject: () => new Promise((resolve) => (answer = resolve)) });
    expect(view.pendingDeletion).not.toBeNull();
    answer({});
    await done;
    expect(view.recent).toEqual([{ id: "p1" }]);
    expect(view.pendingDeletion).toBeNull();
  });

  test("a refused deletion keeps the entry and closes the dialog", async () => {
    const view = initialUploadView();
    view.recent = listed();
    view.pendingDeletion = view.recent[0];
    await confirmDelete(view, { deleteProject: () => Promise.reject("locked") });
    expect(view.recent).toEqual(listed());
    expect(view.pendingDeletion).toBeNull();
    expect(console.warn.mock.calls[0][0]).toBe("[UploadScreen] Failed to delete project:");
  });
});

describe("a command that changes stored data", () => {
  test("Open Project says what it is doing and is not started twice", async () => {
    const view = initialUploadView();
    Object.assign(view, { phase: "validated", chosen: { path: "/u/a.xer", name: "a.xer" } });
    let imported;
    const importProject = vi.fn(() => new Promise((resolve) => (imported = resolve)));
    let loadedReply;
    const loadProject = vi.fn(() => new Promise((resolve) => (loadedReply = resolve)));
    const deps = { importProject, loadProject, open: vi.fn() };
    const first = openChosen(view, deps);
    expect(view.busy).toBe("importing");
    await openChosen(view, deps);
    // A drag over the window while it works leaves the card in place.
    dragChanged(view, "enter");
    expect(view.phase).toBe("validated");
    imported({ project_id: "p1", warnings: [] });
    await vi.waitFor(() => expect(view.busy).toBe("loading"));
    loadedReply(loaded);
    await first;
    expect(importProject).toHaveBeenCalledOnce();
    expect(deps.open).toHaveBeenCalledOnce();
    expect(view.busy).toBe("");
  });

  test("the import's reports move its bar forward only while it runs", async () => {
    const view = initialUploadView();
    let imported;
    const done = openChosen(view, {
      importProject: () => new Promise((resolve) => (imported = resolve)),
      loadProject: async () => loaded,
      open: vi.fn(),
    });
    expect(view.importProgress).toBeNull();
    importProgressed(view, { stage: "converting", done: 0, total: 1 });
    importProgressed(view, { stage: "reading", done: 1, total: 2 });
    importProgressed(view, { stage: "unheard-of", done: 1, total: 2 });
    expect(view.importProgress).toEqual({ percent: 15, text: "Converting the schedule\u2026" });
    importProgressed(view, { stage: "writing", done: 5000, total: 20000 });
    expect(view.importProgress.percent).toBe(43);
    imported({ project_id: "p1", warnings: [] });
    await done;
    expect(view.importProgress).toBeNull();
    importProgressed(view, { stage: "writing", done: 1, total: 2 });
    expect(view.importProgress).toBeNull();
  });

  test.each([
    [{ stage: "reading", done: 0, total: 2 }, 0, "Reading the export\u2026"],
    [{ stage: "writing", done: 12345, total: 12345 }, 100, "Writing 12,345 of 12,345 rows\u2026"],
    [{ stage: "writing", done: 0, total: 0 }, 25, "Writing 0 of 0 rows\u2026"],
  ])("the report %j fills %d%% of the bar", (report, percent, text) => {
    expect(importProgressOf(report)).toEqual({ percent, text });
  });

  test("a failed Open Project can be tried again", async () => {
    const view = initialUploadView();
    await openChosen(view, { importProject: () => Promise.reject("refused"), loadProject: vi.fn(), open: vi.fn() });
    expect([view.phase, view.busy]).toEqual(["error", ""]);
  });

  test("a deletion under way cannot be confirmed again or cancelled", async () => {
    const view = initialUploadView();
    view.recent = [{ id: "p1" }];
    view.pendingDeletion = view.recent[0];
    let answer;
    const deleteProject = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    const done = confirmDelete(view, { deleteProject });
    expect(view.busy).toBe("deleting");
    await confirmDelete(view, { deleteProject });
    cancelDelete(view);
    expect(view.pendingDeletion).not.toBeNull();
    answer({});
    await done;
    expect(deleteProject).toHaveBeenCalledOnce();
    expect([view.busy, view.pendingDeletion, view.recent]).toEqual(["", null, []]);
    view.pendingDeletion = { id: "p2" };
    cancelDelete(view);
    expect(view.pendingDeletion).toBeNull();
  });
});
