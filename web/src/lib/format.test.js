import { describe, expect, test } from "vitest";
import {
  exportButtonState,
  failureReason,
  fileNameOf,
  footerText,
  isXerName,
  placeholderSession,
  preferenceValue,
  recordPreference,
  sessionFromLoad,
  simulatedSummary,
  snapshotText,
  summaryFromValidation,
} from "./format.js";

describe("file names", () => {
  test.each([
    ["C:\\Users\\pat\\plan.xer", "plan.xer"],
    ["/tmp/up/plan.xer", "plan.xer"],
    ["C:\\mixed/dir\\last.xer", "last.xer"],
    ["bare.xer", "bare.xer"],
    ["/ends/with/", ""],
  ])("%s names %s", (path, name) => expect(fileNameOf(path)).toBe(name));

  test.each([
    ["plan.xer", true],
    ["PLAN.XER", true],
    [".xer", true],
    ["schedule.xer.bak", false],
    ["plan.xe", false],
    ["xer", false],
  ])("%s is an XER name: %s", (name, expected) => expect(isXerName(name)).toBe(expected));
});

describe("browser-mode summary", () => {
  test.each([
    ["plan.xer", "plan"],
    ["PLAN.XER", "PLAN.XER"],
    ["a.xer.xer", "a.xer"],
    [".xer", ""],
  ])("%s is named %j", (file, name) => expect(simulatedSummary(file).projectName).toBe(name));

  test("a file named only .xer opens as Untitled Project", () => {
    const session = placeholderSession(simulatedSummary(".xer"), 1700000000000);
    expect(session).toMatchObject({
      id: "browser-1700000000000",
      name: "Untitled Project",
      dataDate: "\u2014",
      periodCount: 1,
      latestPeriodId: null,
      lockStates: [],
    });
    expect(session.lastOpened).toBe("2023-11-14T22:13:20.000Z");
  });
});

describe("validation summary", () => {
  const reply = (project) => ({
    is_valid: true,
    warnings: ["Missing TASKRSRC"],
    projects: [
      {
        project_name: "Tower",
        activity_count: 12345,
        data_date: "2024-03-01",
        has_baseline: true,
        calendar_count: 12345,
        relationship_count: 1234567,
        wbs_node_count: 12,
        ...project,
      },
    ],
  });

  test("groups counts but shows calendars as a plain number", () => {
    expect(summaryFromValidation(reply({}))).toEqual({
      projectName: "Tower",
      activities: "12,345",
      dataDate: "2024-03-01",
      hasBaseline: true,
      calendars: 12345,
      relationships: "1,234,567",
      wbsNodes: "12",
      warnings: ["Missing TASKRSRC"],
    });
  });

  test("a null data date reads Unknown and missing counts read as not known", () => {
    const summary = summaryFromValidation(
      reply({ data_date: null, relationship_count: undefined, wbs_node_count: null }),
    );
    expect(summary.dataDate).toBe("Unknown");
    expect(summary.relationships).toBe("\u2014");
    expect(summary.wbsNodes).toBe("\u2014");
  });

  test("only the first project of the file is summarised", () => {
    const two = reply({});
    two.projects.push({ ...two.projects[0], project_name: "Second" });
    expect(summaryFromValidation(two).projectName).toBe("Tower");
  });
});

test("a loaded project becomes the open project's record", () => {
  const load = {
    project: { id: "p1", project_name: "Tower", last_accessed_at: "2026-01-01T00:00:00+00:00" },
    periods: [{ id: "a" }, { id: "b" }],
    latest_period_id: "b",
    baseline_id: null,
    preferences: [{ preference_key: "budget" }],
  };
  expect(sessionFromLoad(load, "2024-03-01", ["Data date 2024-03-01 is not later than the latest stored period's data date 2024-04-01"])).toEqual({
    id: "p1",
    name: "Tower",
    dataDate: "2024-03-01",
    periodCount: 2,
    lastOpened: "2026-01-01T00:00:00+00:00",
    latestPeriodId: "b",
    baselineId: null,
    periods: load.periods,
    preferences: load.preferences,
    lockStates: [],
    costPeriodId: null,
    importWarnings: ["Data date 2024-03-01 is not later than the latest stored period's data date 2024-04-01"],
  });
  expect(sessionFromLoad(load, "2024-03-01").importWarnings).toEqual([]);
});

describe("preferences", () => {
  const rows = () => [
    { id: "1", preference_key: "budget", preference_value: "10", updated_at: "old" },
    { id: "2", preference_key: "budget", preference_value: "20", updated_at: "old" },
    { id: "3", preference_key: "ld_date", preference_value: null, updated_at: "old" },
  ];

  test.each([
    ["budget", "10"],
    ["ld_date", ""],
    ["absent", ""],
  ])("%s reads %j", (key, value) => expect(preferenceValue(rows(), key)).toBe(value));

  test("a saved value updates only the first entry of its key", () => {
    const list = rows();
    recordPreference(list, "p1", "budget", "950.50", 1700000000000);
    expect(list[0]).toMatchObject({ preference_value: "950.50", updated_at: "2023-11-14T22:13:20.000Z" });
    expect(list[1].preference_value).toBe("20");
    expect(list).toHaveLength(3);
  });

  test("a key without an entry is appended as a local entry", () => {
    const list = [];
    recordPreference(list, "p1", "ld_date", "", 1700000000000);
    expect(list).toEqual([
      {
        id: "local-1700000000000-ld_date",
        project_id: "p1",
        preference_key: "ld_date",
        preference_value: "",
        updated_at: "2023-11-14T22:13:20.000Z",
      },
    ]);
  });
});

test.each([
  [false, false, "Export", "Lock panels before exporting.", false],
  [false, true, "Exporting\u2026", "Lock panels before exporting.", false],
  [true, false, "Export", "Export to PowerPoint", true],
  [true, true, "Exporting\u2026", "Exporting\u2026", false],
])("export with locked=%s running=%s", (locked, running, text, title, enabled) => {
  expect(exportButtonState(locked, running)).toEqual({ text, title, enabled });
});

test("a lock snapshot keeps the shown figures in order as one record", () => {
  const text = snapshotText([
    { label: "Finish", value: "2026-05-01" },
    { label: "Float", value: 12 },
    { label: "2025", value: "Q4" },
    { label: "Float", value: 8 },
    { label: "Owner", value: undefined },
  ]);
  expect(text).toBe('{"Finish":"2026-05-01","Float":8,"2025":"Q4"}');
});

test("the footer separates the data date with no-break spaces", () => {
  expect(footerText("2024-03-01")).toBe(
    "Data Date: 2024-03-01 \u00A0|\u00A0 Generated by Quorvelin",
  );
});

test.each([
  ["an error reply with a detail", { code: "XER_MISSING_TABLE", message: "The XER file is missing a required data table.", detail: "Required table %T TASKPRED not found." }, "The XER file is missing a required data table. Required table %T TASKPRED not found."],
  ["an error reply without one", { code: "EXPORT_DIRECTORY_NOT_FOUND", message: "The export directory does not exist.", detail: null }, "The export directory does not exist."],
  ["a refusal given as text", "invalid args `request` for command `create_action`: invalid type: null, expected i64", "invalid args `request` for command `create_action`: invalid type: null, expected i64"],
  ["a thrown error", new TypeError("bytes is not iterable"), "bytes is not iterable"],
  ["nothing", undefined, ""],
])("the reason of %s", (_, error, reason) => {
  expect(failureReason(error)).toBe(reason);
});
