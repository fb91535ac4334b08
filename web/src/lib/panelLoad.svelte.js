import { untrack } from "svelte";
import { appState } from "./state.svelte.js";

// A panel loads when it is created and again only when the open project record, its id or its
// latest period changes. Everything else the load touches is read untracked, so a settings
// save (project.preferences) or a lock (project.lockStates) never reloads a panel.
export function loadWithProject(load) {
  $effect(() => {
    const project = appState.project;
    const projectId = project?.id;
    const periodId = project?.latestPeriodId;
    untrack(() => load({ projectId, periodId: periodId ?? "latest" }));
  });
}
