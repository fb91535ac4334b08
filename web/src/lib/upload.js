// The upload screen's rules: its phases ("idle", "dragover", "parsing", "error",
// "validated"), the validation of a chosen file, opening a file or a recent project, and the
// recent list with its pending deletion. Each step mutates the screen's `view` record; the
// native side comes in through `deps`, so the steps run the same under test.

import {
  failureReason,
  fileNameOf,
  groupDigits,
  isXerName,
  sessionFromLoad,
  simulatedSummary,
  summaryFromValidation,
} from "./format.js";

export const MESSAGES = {
  notXer: "This file is not an XER file. Please upload a .xer file.",
  dialog: "Could not open file dialog.",
  invalid: "The XER file is not valid or contains no project data.",
  validate: "Failed to validate the XER file. Please try again.",
  import: "Failed to import the project. Please try again.",
  load: "Failed to load the project. Please try again.",
};

// Host validation: the bar creeps to 80 while the back end works and jumps to 100 on reply.
const HOST_TICK_MS = 150;
const HOST_STEP = 10;
const HOST_CEILING = 80;
// What the card says while Open Project works; the same step is never started twice.
export const BUSY_TEXT = {
  importing: "Importing the schedule\u2026",
  loading: "Loading the project\u2026",
};

// How far an import has got, from the host's reports: each stage fills its share of the bar,
// the writing of the rows the most (it takes the longest).
const IMPORT_STAGES = {
  reading: { from: 0, span: 15, text: () => "Reading the export\u2026" },
  converting: { from: 15, span: 10, text: () => "Converting the schedule\u2026" },
  writing: {
    from: 25,
    span: 75,
    text: (done, total) => `Writing ${groupDigits(done)} of ${groupDigits(total)} rows\u2026`,
  },
};

// The bar's whole percentage and the words for one report; null for a stage the page does not
// know.
export function importProgressOf({ stage, done, total } = {}) {
  const known = IMPORT_STAGES[stage];
  if (!known) return null;
  const fraction = total > 0 ? Math.min(1, Math.max(0, done / total)) : 0;
  return { percent: Math.floor(known.from + known.span * fraction), text: known.text(done, total) };
}

// A report counts only while an import runs, and the bar never moves back.
export function importProgressed(view, report) {
  if (view.busy !== "importing") return;
  const next = importProgressOf(report);
  if (next && next.percent >= (view.importProgress?.percent ?? 0)) view.importProgress = next;
}

// The browser simulation fills the bar on its own.
const SIMULATED_TICK_MS = 120;
const SIMULATED_STEP = 15;

const emptySummary = () => ({
  projectName: "",
  activities: "",
  dataDate: "",
  hasBaseline: false,
  calendars: 0,
  relationships: "",
  wbsNodes: "",
  warnings: [],
  olderPeriod: "",
});

export function initialUploadView() {
  return {
    phase: "idle",
    errorText: "",
    errorReason: "",
    progress: 0,
    summary: emptySummary(),
    chosen: { path: null, name: null },
    recent: [],
    pendingDeletion: null,
    // The command changing stored data: "" for none, a BUSY_TEXT key, or "deleting".
    busy: "",
    // While an import runs, its latest report as { percent, text }, or null before the first.
    importProgress: null,
  };
}

// A failed step shows the screen's fixed text, and under it the failure's own reason.
export function fail(view, text, error) {
  view.phase = "error";
  view.errorText = text;
  view.errorReason = failureReason(error);
}

// A click starts a choice only in these phases; a key on the zone in any but "parsing".
export const zoneTakesClick = (phase) => phase === "idle" || phase === "error";
export const zoneTakesKey = (phase) => phase !== "parsing";

// A drag over the zone or the host window: "enter" and "over" show the drop target, "leave"
// hides it again, "drop" ends the drag whatever was shown. While a file is being opened the
// card stays.
export function dragChanged(view, type) {
  if (view.busy) return;
  if (type === "enter" || type === "over") view.phase = "dragover";
  else if (type === "leave" && view.phase === "dragover") view.phase = "idle";
  else if (type === "drop") view.phase = "idle";
}

export async function validateInHost(view, path, name, { validate, checkProject }) {
  if (!isXerName(name)) return fail(view, MESSAGES.notXer);
  view.phase = "parsing";
  view.progress = 0;
  const timer = setInterval(() => {
    if (view.progress < HOST_CEILING) view.progress += HOST_STEP;
  }, HOST_TICK_MS);
  let reply;
  try {
    reply = await validate(path, name);
  } catch (error) {
    return fail(view, MESSAGES.validate, error);
  } finally {
    clearInterval(timer);
  }
  view.progress = 100;
  if (!reply.is_valid || reply.projects.length === 0) return fail(view, MESSAGES.invalid);
  const olderPeriod = await olderPeriodNotice(reply.projects[0], checkProject);
  view.summary = { ...summaryFromValidation(reply), olderPeriod };
  view.chosen = { path, name };
  view.phase = "validated";
}

// The stored data date an import compares with and the file's are both "YYYY-MM-DDTHH:MM:SS"
// at their start (a stored one may go on with an offset), so that start compares as text in
// time order.
export const notLaterThan = (dataDate, latest) => dataDate.slice(0, 19) <= latest.slice(0, 19);

const dayOf = (dateText) => dateText.slice(0, 10);

export const olderPeriodText = (dataDate, latest) =>
  `The data date of this export, ${dayOf(dataDate)}, is not later than ${dayOf(latest)}, that of ` +
  "the latest period stored for this project: the import will add an older period.";

// What the card says when the import will join a stored project (found, as the import finds
// it, by the export's P6 project id) whose latest data date is not earlier than the file's;
// "" otherwise. A file without a data date is stored with its upload time, later than all. A
// failed look-up says nothing: the import still warns.
export async function olderPeriodNotice(project, checkProject) {
  if (!project.data_date) return "";
  let stored;
  try {
    stored = await checkProject(project.project_id);
  } catch (error) {
    console.warn("[UploadScreen] Could not look the project up:", error);
    return "";
  }
  const latest = stored?.exists ? stored.latest_data_date : null;
  return latest && notLaterThan(project.data_date, latest) ? olderPeriodText(project.data_date, latest) : "";
}

export function simulateValidation(view, name) {
  if (!isXerName(name)) return fail(view, MESSAGES.notXer);
  view.chosen = { path: null, name };
  view.phase = "parsing";
  view.progress = 0;
  const timer = setInterval(() => {
    view.progress = Math.min(view.progress + SIMULATED_STEP, 100);
    if (view.progress < 100) return;
    clearInterval(timer);
    view.summary = simulatedSummary(name);
    view.phase = "validated";
  }, SIMULATED_TICK_MS);
}

// A file the host window took from a drop: its first path, or the first file it refused.
export function droppedOnHost(view, event, deps) {
  if (view.busy) return;
  dragChanged(view, "drop");
  const path = event.paths[0];
  if (path) return validateInHost(view, path, fileNameOf(path), deps);
  // An upload the host refused (too large, say) still gets the name test first.
  const failed = event.failures?.[0];
  if (failed) {
    console.warn("[UploadScreen] Could not hand the dropped file to the host:", failed.error);
    if (isXerName(failed.name)) fail(view, MESSAGES.validate, failed.error);
    else fail(view, MESSAGES.notXer);
  }
}

export function cancel(view) {
  view.phase = "idle";
  view.errorText = "";
  view.errorReason = "";
  view.progress = 0;
  view.chosen = { path: null, name: null };
}

// Imports the chosen file and opens its project; `open` receives the session, which carries
// the import's warnings.
export async function openChosen(view, { importProject, loadProject, open }) {
  if (view.busy) return;
  try {
    view.busy = "importing";
    const imported = await importProject(view.chosen.path, 0, "new_project");
    view.busy = "loading";
    const loaded = await loadProject(imported.project_id);
    open(sessionFromLoad(loaded, imported.data_date ?? view.summary.dataDate, imported.warnings ?? []));
  } catch (error) {
    fail(view, MESSAGES.import, error);
  } finally {
    view.busy = "";
    view.importProgress = null;
  }
}

export async function loadRecent(view, { listProjects }) {
  try {
    const reply = await listProjects();
    view.recent = reply?.projects ?? [];
  } catch (error) {
    console.warn("[UploadScreen] Could not load recent projects:", error);
  }
}

export async function openRecent(view, entry, { loadProject, open }) {
  try {
    const loaded = await loadProject(entry.id);
    open(sessionFromLoad(loaded, entry.latest_data_date ?? ""));
  } catch (error) {
    console.warn("[UploadScreen] Failed to load project:", error);
    fail(view, MESSAGES.load, error);
  }
}

// The dialog stays until the command has answered, and cannot be dismissed meanwhile; a
// refused deletion keeps the entry.
export async function confirmDelete(view, { deleteProject }) {
  if (view.busy) return;
  const entry = view.pendingDeletion;
  view.busy = "deleting";
  try {
    await deleteProject(entry.id);
    view.recent = view.recent.filter((candidate) => candidate.id !== entry.id);
  } catch (error) {
    console.warn("[UploadScreen] Failed to delete project:", error);
  }
  view.busy = "";
  view.pendingDeletion = null;
}

export function cancelDelete(view) {
  if (!view.busy) view.pendingDeletion = null;
}
