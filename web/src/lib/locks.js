import { getLockStates, lockPanel, unlockPanel } from "./bridge.js";
import { snapshotText } from "./format.js";
import { appState } from "./state.svelte.js";

// Writes into the record that is open when the reply arrives, so the last reply wins.
export async function loadLockStates(projectId) {
  try {
    const reply = await getLockStates(projectId);
    if (appState.project) appState.project.lockStates = reply.panels;
  } catch (error) {
    console.warn("[AppShell] Could not load lock states:", error);
  }
}

// Locks the panel with what it shows (a list of {label, value}), or unlocks it; then the lock
// states are read back so Export follows what the native side holds.
export async function setPanelLock(panel, locked, figures) {
  const project = appState.project;
  if (!project) return;
  try {
    if (locked) {
      await lockPanel(project.id, project.latestPeriodId, panel, snapshotText(figures), false);
    } else {
      await unlockPanel(project.id, panel);
    }
  } catch (error) {
    console.warn("[PanelLock] Could not change the lock:", error);
  }
  await loadLockStates(project.id);
}
