// The one gate to the native side. Inside a host every call goes through the host's invoke
// module with the argument record as `request`; in a plain browser each call answers its fixed
// stub reply at once, so every screen can be shown without a back end.

import { KEPT_ENGINES, RunCache, runKey } from "./runCache.js";

export const inHost = typeof window !== "undefined" && window.__QUORVELIN__ !== undefined;

let invokeModule = null;

function loadInvoke() {
  invokeModule ??= import("./host/invoke.js");
  return invokeModule;
}

// Looks at a command's failure before its caller sees it (so a page whose project has gone can
// leave it first); set once by the page, given the request and the failure, never throws.
let failureCheck = null;

export const checkFailuresWith = (check) => (failureCheck = check);

async function checked(request, call) {
  try {
    return await call();
  } catch (error) {
    await failureCheck?.(request, error);
    throw error;
  }
}

export async function ipc(command, args, stub) {
  if (inHost) {
    const { invoke } = await loadInvoke();
    return checked(args, () => invoke(command, args === undefined ? {} : { request: args }));
  }
  if (args === undefined) {
    console.warn(`[IPC stub] ${command}`);
  } else {
    console.warn(`[IPC stub] ${command}`, args);
  }
  return stub ?? null;
}

// Replies of the runs a stored run answers, kept while the page is open. What changes the stored
// periods (an import, a delete) or the open project drops them all.
const runCache = new RunCache();

export const forgetRuns = () => runCache.clear();

async function ipcForgettingRuns(command, args, stub) {
  try {
    return await ipc(command, args, stub);
  } finally {
    runCache.clear();
  }
}

const nowMs = () => Date.now();
const nowIso = () => new Date().toISOString();
const orNull = (value) => value ?? null;

export const openXerDialog = () =>
  ipc("open_xer_dialog", undefined, { request_id: "stub", selection: null });

export const validateXer = (filePath, fileName) =>
  ipc(
    "validate_xer",
    { file_path: filePath, file_name: fileName },
    {
      request_id: "stub",
      is_valid: false,
      projects: [],
      warnings: ["Browser mode: validation not available"],
      file_size_bytes: 0,
    },
  );

export const importProject = (filePath, projectIndex, importMode = "new_project") =>
  ipcForgettingRuns(
    "import_project",
    {
      file_path: filePath,
      project_index: projectIndex,
      import_mode: importMode,
      existing_project_id: null,
    },
    {
      request_id: "stub",
      project_id: "stub-project-id",
      period_id: "stub-period-id",
      period_sequence: 1,
      project_name: "Browser Mode Project",
      data_date: null,
      activity_count: 0,
      relationship_count: 0,
      calendar_count: 0,
      warnings: [],
      duplicate_detected: false,
    },
  );

export const openCostDialog = () =>
  ipc("open_cost_dialog", undefined, { request_id: "stub", selection: null });

export const validateCostFile = (filePath, fileName) =>
  ipc(
    "validate_cost_file",
    { file_path: filePath, file_name: fileName },
    { request_id: "stub", is_valid: false, file_size_bytes: 0 },
  );

export const importCostData = (filePath, projectId) =>
  ipc(
    "import_cost_data",
    { file_path: filePath, project_id: projectId },
    { request_id: "stub", project_id: projectId },
  );

export const checkProjectExists = (p6ProjectId) =>
  ipc(
    "check_project_exists",
    { p6_project_id: p6ProjectId },
    { request_id: "stub", exists: false, project_id: null, project_name: null, latest_data_date: null },
  );

export const listProjects = () =>
  ipc("list_projects", undefined, { request_id: "stub", projects: [] });

export const loadProject = (projectId) => ipc("load_project", { project_id: projectId });

export const deleteProject = (projectId) => ipcForgettingRuns("delete_project", { project_id: projectId });

export const savePreference = (projectId, preferenceKey, preferenceValue) =>
  ipc(
    "save_preference",
    {
      project_id: orNull(projectId),
      preference_key: preferenceKey,
      preference_value: preferenceValue,
    },
    { request_id: "stub", preference_key: preferenceKey },
  );

export function runEngine(projectId, periodId, engineName, parameters) {
  // The native side reads a text holding JSON, so the object is serialised exactly once here.
  const parametersText = parameters ? JSON.stringify(parameters) : null;
  const request = {
    project_id: projectId,
    period_id: periodId,
    engine_name: engineName,
    parameters: parametersText,
  };
  if (inHost && KEPT_ENGINES.has(engineName)) {
    return runCache.get(runKey(projectId, periodId, engineName, parametersText), async () => {
      const { invokeMeasured } = await loadInvoke();
      return checked(request, () => invokeMeasured("run_engine", { request }));
    });
  }
  return ipc("run_engine", request, {
    request_id: "stub",
    engine_run_id: "stub",
    engine_name: engineName,
    project_id: projectId,
    period_id: periodId,
    result: {},
    duration_ms: 0,
    executed_at: nowIso(),
  });
}

export const listActions = (projectId) =>
  ipc(
    "list_actions",
    { project_id: projectId },
    { request_id: "stub", active: [], carried: [], closed: [] },
  );

export const createAction = ({
  projectId,
  actionText,
  sourcePanel,
  sourceDataReference,
  owner,
  targetDate,
  priority,
  createdBy,
  periodId,
}) =>
  ipc("create_action", {
    project_id: projectId,
    action_text: actionText,
    source_panel: orNull(sourcePanel),
    source_data_reference: orNull(sourceDataReference),
    owner: orNull(owner),
    target_date: orNull(targetDate),
    priority,
    created_by: createdBy,
    period_id: orNull(periodId),
  });

export const updateActionStatus = (actionId, newStatus, periodId) =>
  ipc("update_action_status", {
    action_id: actionId,
    new_status: newStatus,
    period_id: orNull(periodId),
    change_reason: null,
  });

export const getLockStates = (projectId) =>
  ipc(
    "get_lock_states",
    { project_id: projectId },
    {
      request_id: "stub",
      panels: [1, 2, 3, 4, 5].map((panel) => ({
        panel_number: panel,
        is_locked: false,
        locked_at: null,
        period_id: null,
      })),
    },
  );

export const getLockSnapshot = (projectId, panelNumber) =>
  ipc(
    "get_lock_snapshot",
    { project_id: projectId, panel_number: panelNumber },
    { request_id: "stub", snapshot: null },
  );

export const lockPanel = (projectId, periodId, panelNumber, snapshotData, scenarioVisible) =>
  ipc("lock_panel", {
    project_id: projectId,
    period_id: periodId,
    panel_number: panelNumber,
    snapshot_data: snapshotData,
    scenario_visible: scenarioVisible,
  });

export const unlockPanel = (projectId, panelNumber) =>
  ipc("unlock_panel", { project_id: projectId, panel_number: panelNumber });

export const openExportDialog = () =>
  ipc("open_export_dialog", undefined, { request_id: "stub", directory_path: null });

export const exportPptx = (projectId, outputDirectory, fileBuffer, filename) =>
  ipc("export_pptx", {
    project_id: projectId,
    output_directory: outputDirectory,
    file_buffer: fileBuffer,
    filename: orNull(filename),
  });

export const classifyMessage = (message, panelNumber) =>
  ipc(
    "classify_message",
    { message, panel_number: panelNumber },
    { request_id: "stub", classification: "unknown", confidence: 0.5, action: null, params: null },
  );

export const getChatHistory = (projectId, panelNumber) =>
  ipc(
    "get_chat_history",
    { project_id: projectId, panel_number: panelNumber },
    { request_id: "stub", messages: [] },
  );

export const saveChatMessage = (projectId, panelNumber, role, content, classification) =>
  ipc(
    "save_chat_message",
    {
      project_id: projectId,
      panel_number: panelNumber,
      role,
      content,
      classification: orNull(classification),
      function_calls: null,
    },
    { request_id: "stub", message_id: `stub-${nowMs()}`, message_sequence: 1 },
  );
