// "What Should I Do?": the action register. Rows and figures come from `list_actions`; the add
// form and the status drop-downs write through `create_action` and `update_action_status`,
// each followed by a fresh load.

import { NOT_KNOWN, failureReason } from "./format.js";

export const STATUS_OPTIONS = ["Open", "Carried", "Closed"];

export const STATUS_FAILED = "The status could not be changed; the action keeps its status.";
export const SAVE_FAILED = "The action could not be saved.";

export function initialActionView() {
  return {
    headline: "Loading actions\u2026",
    overdue: { value: NOT_KNOWN, tone: "neutral" },
    newThisPeriod: NOT_KNOWN,
    decisionsPending: { value: NOT_KNOWN, tone: "neutral" },
    totalOpen: NOT_KNOWN,
    dataDate: "",
    rows: [],
    carried: [],
    decision: null,
    narrative: [],
    statusError: "",
    statusReason: "",
    saveError: "",
    saveReason: "",
  };
}

const orDash = (value) => value ?? NOT_KNOWN;

export function priorityRows(active) {
  return active.map((action, index) => ({
    id: action.id,
    priority: action.priority === 0 ? index + 1 : action.priority,
    action: action.action_text,
    source: orDash(action.source_panel),
    owner: orDash(action.owner),
    due: orDash(action.target_date),
    status: action.current_status,
    rag: action.current_status === "Carried" ? "overdue" : "new",
  }));
}

export function carriedRows(carried) {
  return carried.map((action) => ({
    id: action.id,
    action: action.action_text,
    owner: orDash(action.owner),
    due: orDash(action.target_date),
    overdue: NOT_KNOWN,
  }));
}

export function registerHeadline(active, carried) {
  const parts = [];
  if (active > 0) {
    parts.push(`${active} new action${active === 1 ? "" : "s"} generated from this period's analysis.`);
  }
  if (carried > 0) {
    parts.push(`${carried} action${carried === 1 ? " is" : "s are"} overdue from previous periods.`);
  }
  return parts.length ? parts.join(" ") : "Action register loaded.";
}

// The option a drop-down shows for a stored status; "" selects none.
export function statusOption(status) {
  if (status === "Open" || status === "New") return "Open";
  return STATUS_OPTIONS.includes(status) ? status : "";
}

export async function loadActions(view, project, list) {
  let reply;
  try {
    reply = await list(project.id);
  } catch {
    view.headline = "The action register could not be loaded.";
    return;
  }
  const active = reply?.active ?? [];
  const carried = reply?.carried ?? [];
  Object.assign(view, {
    rows: priorityRows(active),
    carried: carriedRows(carried),
    overdue: { value: String(carried.length), tone: carried.length > 0 ? "critical" : "ok" },
    newThisPeriod: String(active.length),
    decisionsPending: { value: "0", tone: "neutral" },
    totalOpen: String(active.length + carried.length),
    headline: registerHeadline(active.length, carried.length),
    dataDate: project.dataDate ?? "",
    decision: null,
    narrative: [],
  });
}

export const emptyForm = (rowCount) => ({
  description: "",
  owner: "",
  targetDate: "",
  priority: rowCount + 1,
  source: "",
});

const typedOrNull = (text) => (text === "" ? null : text);

// What `create_action` is sent for the form: only the description is trimmed.
export function actionRequest(form, project) {
  const priority = form.priority;
  return {
    projectId: project.id,
    actionText: form.description.trim(),
    sourcePanel: typedOrNull(form.source),
    sourceDataReference: null,
    owner: typedOrNull(form.owner),
    targetDate: typedOrNull(form.targetDate),
    priority: priority === "" || priority === null || priority === undefined ? null : Number(priority),
    createdBy: "user",
    periodId: project.latestPeriodId ?? null,
  };
}

// Resolves true when the action was created (and the register reloaded). A refused create
// is reported with its reason, and the form keeps what was typed.
export async function submitAction(view, project, form, { create, list }) {
  if (!project || form.description.trim() === "") return false;
  view.saveError = "";
  view.saveReason = "";
  try {
    await create(actionRequest(form, project));
  } catch (error) {
    view.saveError = SAVE_FAILED;
    view.saveReason = failureReason(error);
    return false;
  }
  await loadActions(view, project, list);
  return true;
}

// Resolves true when the change was stored. A refused change is reported on the panel, and
// the caller puts the drop-down back to the stored status.
export async function changeActionStatus(view, project, row, newStatus, { update, list }) {
  view.statusError = "";
  view.statusReason = "";
  try {
    await update(row.id, newStatus, project.latestPeriodId ?? null);
  } catch (error) {
    view.statusError = STATUS_FAILED;
    view.statusReason = failureReason(error);
    return false;
  }
  await loadActions(view, project, list);
  return true;
}
