import { afterEach, expect, test } from "vitest";
import { flushSync } from "svelte";
import { appState, openProject } from "./state.svelte.js";
import { loadWithProject } from "./panelLoad.svelte.js";

let stop = null;
afterEach(() => stop?.());

function watch() {
  const loads = [];
  stop = $effect.root(() => loadWithProject((args) => loads.push(args)));
  flushSync();
  return loads;
}

const session = (overrides) => ({
  id: "p1",
  name: "Tower",
  latestPeriodId: "per-1",
  preferences: [],
  lockStates: [],
  ...overrides,
});

test("a panel reloads on project and period changes only", () => {
  openProject(session());
  const loads = watch();
  expect(loads).toEqual([{ projectId: "p1", periodId: "per-1" }]);

  appState.project.preferences.push({ preference_key: "budget", preference_value: "1" });
  appState.project.lockStates = [{ panel_number: 1, is_locked: true }];
  appState.project.name = "Renamed";
  appState.chatOpen = true;
  flushSync();
  expect(loads).toHaveLength(1);

  appState.project.latestPeriodId = "per-2";
  flushSync();
  appState.project = { ...appState.project, costPeriodId: "c1" };
  flushSync();
  appState.project.id = "p2";
  flushSync();
  expect(loads.slice(1)).toEqual([
    { projectId: "p1", periodId: "per-2" },
    { projectId: "p1", periodId: "per-2" },
    { projectId: "p2", periodId: "per-2" },
  ]);
});

test("a project without a latest period is loaded for the period \"latest\"", () => {
  openProject(session({ latestPeriodId: null }));
  expect(watch()).toEqual([{ projectId: "p1", periodId: "latest" }]);
});
