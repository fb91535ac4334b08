// The page's one store. `$state` makes it observable in depth: a write to any nested field
// (an entry of project.preferences, project.lockStates) updates every view that shows it.

export const PANEL_TITLES = {
  1: "When Will I Finish?",
  2: "What Is Driving That Date?",
  3: "What Could Go Wrong?",
  4: "What Should I Do?",
  5: "What Will It Cost?",
};

export const PANEL_NUMBERS = [1, 2, 3, 4, 5];

export const CHAT_PANEL_LABELS = {
  1: "Panel 1: Finish Date",
  2: "Panel 2: Drivers",
  3: "Panel 3: Risks",
  4: "Panel 4: Actions",
  5: "Panel 5: Cost",
};

import { forgetRuns } from "./bridge.js";

export const appState = $state({
  screen: "upload",
  activePanel: 1,
  chatOpen: false,
  project: null,
  connected: false,
  theme: "light",
  // What the upload screen says about the project that was left (it is no longer stored).
  notice: "",
});

// The replies kept for the project that was open go with it.
export function openProject(session) {
  forgetRuns();
  appState.project = session;
  appState.screen = "app";
  appState.activePanel = 1;
  appState.notice = "";
}

// Back to the upload screen, which says `notice`.
export function leaveProject(notice) {
  forgetRuns();
  appState.project = null;
  appState.screen = "upload";
  appState.chatOpen = false;
  appState.notice = notice;
}

export function setPanel(panel) {
  appState.activePanel = panel;
}

export function toggleChat() {
  appState.chatOpen = !appState.chatOpen;
}
