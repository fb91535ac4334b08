import { describe, expect, test } from "vitest";
import {
  SAVE_FAILED,
  STATUS_FAILED,
  actionRequest,
  changeActionStatus,
  emptyForm,
  initialActionView,
  loadActions,
  registerHeadline,
  statusOption,
  submitAction,
} from "./actions.js";

const action = (id, overrides = {}) => ({
  id,
  priority: 1,
  action_text: `Do ${id}`,
  source_panel: null,
  owner: null,
  target_date: null,
  current_status: "Open",
  ...overrides,
});

const project = { id: "p1", latestPeriodId: "per-1", dataDate: "2026-01-05" };

describe("loading the register", () => {
  test("rows and figures from the active and carried lists", async () => {
    const view = initialActionView();
    await loadActions(view, project, async () => ({
      active: [action("a", { priority: 2, owner: "Pat", source_panel: "P2" }), action("b"), action("c", { priority: 0, current_status: "New" })],
      carried: [action("d", { current_status: "Carried", target_date: "2026-02-01" })],
    }));
    expect(view.rows.map(({ priority, source, owner, due, rag }) => [priority, source, owner, due, rag])).toEqual([
      [2, "P2", "Pat", "\u2014", "new"],
      [1, "\u2014", "\u2014", "\u2014", "new"],
      [3, "\u2014", "\u2014", "\u2014", "new"],
    ]);
    expect(view.carried).toEqual([{ id: "d", action: "Do d", owner: "\u2014", due: "2026-02-01", overdue: "\u2014" }]);
    expect(view.headline).toBe(
      "3 new actions generated from this period's analysis. 1 action is overdue from previous periods.",
    );
    expect([view.overdue, view.newThisPeriod, view.decisionsPending, view.totalOpen, view.dataDate]).toEqual([
      { value: "1", tone: "critical" },
      "3",
      { value: "0", tone: "neutral" },
      "4",
      "2026-01-05",
    ]);
  });

  test("an empty register, with missing lists counted as empty", async () => {
    const view = initialActionView();
    await loadActions(view, { id: "p1" }, async () => ({}));
    expect(view).toMatchObject({
      headline: "Action register loaded.",
      overdue: { value: "0", tone: "ok" },
      totalOpen: "0",
      rows: [],
      carried: [],
      dataDate: "",
    });
  });

  test("a failed load keeps the figures unknown", async () => {
    const view = initialActionView();
    await loadActions(view, project, async () => Promise.reject({ code: "DATABASE_ERROR" }));
    expect(view.headline).toBe("The action register could not be loaded.");
    expect(view.totalOpen).toBe("\u2014");
  });

  test.each([
    [0, 0, "Action register loaded."],
    [1, 0, "1 new action generated from this period's analysis."],
    [0, 2, "2 actions are overdue from previous periods."],
  ])("%d active and %d carried: %s", (active, carried, text) => expect(registerHeadline(active, carried)).toBe(text));

  test.each([
    ["Open", "Open"],
    ["New", "Open"],
    ["Carried", "Carried"],
    ["Closed", "Closed"],
    ["open", ""],
    ["Parked", ""],
  ])("the status %s shows the option %j", (status, option) => expect(statusOption(status)).toBe(option));
});

describe("the add form", () => {
  test("only the description is trimmed; empty fields are sent as null", () => {
    const form = { ...emptyForm(5), description: "  Resequence steel  ", owner: " ", source: "P3" };
    expect(form.priority).toBe(6);
    expect(actionRequest(form, project)).toEqual({
      projectId: "p1",
      actionText: "Resequence steel",
      sourcePanel: "P3",
      sourceDataReference: null,
      owner: " ",
      targetDate: null,
      priority: 6,
      createdBy: "user",
      periodId: "per-1",
    });
    expect(actionRequest({ ...form, priority: null }, { id: "p1" })).toMatchObject({ priority: null, periodId: null });
  });

  test("a blank description sends nothing; a created action reloads the register", async () => {
    const sent = [];
    const deps = { create: async (request) => sent.push(request), list: async () => ({ active: [action("a")] }) };
    const view = initialActionView();
    expect(await submitAction(view, project, { ...emptyForm(0), description: "   " }, deps)).toBe(false);
    expect(sent).toEqual([]);
    expect(await submitAction(view, project, { ...emptyForm(0), description: "Call supplier" }, deps)).toBe(true);
    expect(sent).toHaveLength(1);
    expect(view.headline).toBe("1 new action generated from this period's analysis.");
  });

  test("a refused create is reported with its reason and reloads nothing", async () => {
    const view = initialActionView();
    const refusal = "invalid args `request` for command `create_action`: invalid type: null, expected i64";
    const deps = { create: async () => Promise.reject(refusal), list: async () => ({}) };
    expect(await submitAction(view, project, { ...emptyForm(0), description: "X" }, deps)).toBe(false);
    expect(view.headline).toBe("Loading actions\u2026");
    expect([view.saveError, view.saveReason]).toEqual([SAVE_FAILED, refusal]);
    deps.create = async () => ({});
    expect(await submitAction(view, project, { ...emptyForm(0), description: "X" }, deps)).toBe(true);
    expect([view.saveError, view.saveReason]).toEqual(["", ""]);
  });
});

describe("status changes", () => {
  const row = { id: "a", status: "Open" };

  test("an accepted change reloads the register", async () => {
    const view = initialActionView();
    const updates = [];
    const deps = {
      update: async (...args) => updates.push(args),
      list: async () => ({ carried: [action("a", { current_status: "Carried" })] }),
    };
    expect(await changeActionStatus(view, project, row, "Carried", deps)).toBe(true);
    expect(updates).toEqual([["a", "Carried", "per-1"]]);
    expect(view.carried).toHaveLength(1);
    expect(view.statusError).toBe("");
  });

  test("a refused change is reported and nothing is reloaded", async () => {
    const view = initialActionView();
    let listed = 0;
    const deps = {
      update: async () => Promise.reject({ code: "INVALID_STATUS_TRANSITION", message: "Invalid status transition.", detail: null }),
      list: async () => (listed += 1),
    };
    expect(await changeActionStatus(view, project, row, "Open", deps)).toBe(false);
    expect([view.statusError, view.statusReason]).toEqual([STATUS_FAILED, "Invalid status transition."]);
    expect(listed).toBe(0);
  });
});
