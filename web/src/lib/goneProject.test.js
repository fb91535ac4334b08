import { describe, expect, test, vi } from "vitest";
import { afterFailure, concernsProject, goneNotice, whenShownAgain } from "./goneProject.js";

const open = { id: "p1", name: "Tower", periods: [{ id: "per-1" }, { id: "per-2" }] };

// The page's side: the open project (which a leave closes) and the stored list.
function page({ listed = [], listFails = false } = {}) {
  const state = { project: open };
  const deps = {
    project: () => state.project,
    list: vi.fn(async () => {
      if (listFails) throw { code: "DATABASE_ERROR" };
      return { projects: listed.map((id) => ({ id })) };
    }),
    leave: vi.fn(() => (state.project = null)),
  };
  return { state, deps };
}

test.each([
  [{ project_id: "p1" }, true],
  [{ project_id: "p2", period_id: "per-2" }, true],
  [{ action_id: "a1", period_id: "per-9" }, false],
  [{ project_id: "p2" }, false],
  [undefined, false],
])("request %j concerns the open project: %s", (request, concerns) => {
  expect(concernsProject(request, open)).toBe(concerns);
  expect(concernsProject(request, null)).toBe(false);
});

describe("after a failed command", () => {
  test.each(["PROJECT_NOT_FOUND", "ENGINE_PERIOD_NOT_FOUND"])("%s about the open project leaves it at once", async (code) => {
    const { deps } = page({ listed: ["p1"] });
    await afterFailure({ project_id: "p1", period_id: "per-2" }, { code }, deps);
    expect(deps.leave).toHaveBeenCalledWith(open);
    expect(deps.list).not.toHaveBeenCalled();
  });

  test("another failure leaves the project only when the stored list no longer has it", async () => {
    const raw = { code: "DATABASE_ERROR", message: "A database error occurred.", detail: "Insert action failed: FOREIGN KEY constraint failed" };
    const gone = page({ listed: ["p7"] });
    await afterFailure({ project_id: "p1" }, raw, gone.deps);
    expect(gone.deps.leave).toHaveBeenCalledWith(open);
    for (const still of [page({ listed: ["p1"] }), page({ listFails: true })]) {
      await afterFailure({ project_id: "p1" }, raw, still.deps);
      expect(still.deps.list).toHaveBeenCalledTimes(1);
      expect(still.deps.leave).not.toHaveBeenCalled();
    }
  });

  test("a failure about something else asks nothing", async () => {
    const { deps } = page();
    await afterFailure({ project_id: "p2" }, { code: "PROJECT_NOT_FOUND" }, deps);
    await afterFailure(undefined, "Command nope not found", deps);
    expect(deps.list).not.toHaveBeenCalled();
    expect(deps.leave).not.toHaveBeenCalled();
  });

  test("a project closed while the list was asked for is not left again", async () => {
    const { state, deps } = page();
    const asked = afterFailure({ project_id: "p1" }, { code: "DATABASE_ERROR" }, deps);
    state.project = { id: "p3" };
    await asked;
    expect(deps.leave).not.toHaveBeenCalled();
  });
});

test("back at the front, the page leaves a project the stored list no longer has", async () => {
  const kept = page({ listed: ["p1"] });
  await whenShownAgain(kept.deps);
  expect(kept.deps.leave).not.toHaveBeenCalled();
  const gone = page({ listed: [] });
  await whenShownAgain(gone.deps);
  expect(gone.deps.leave).toHaveBeenCalledWith(open);
  gone.deps.list.mockClear();
  await whenShownAgain(gone.deps);
  expect(gone.deps.list).not.toHaveBeenCalled();
});

test("the notice names the project in words", () => {
  expect(goneNotice("Tower")).toBe("The project \u201CTower\u201D is no longer stored: it was deleted, perhaps in another window.");
});
