// A project open in this page can be deleted elsewhere (another window on the same host). The
// page then finds it gone from a command's failure, or from the stored list when it comes back
// to the front; either way it says so in words and returns to the upload screen, so no
// command's raw failure about the missing rows reaches the user.

// The codes of a reply that name the open project, or one of its periods, as not stored.
export const GONE_CODES = new Set(["PROJECT_NOT_FOUND", "ENGINE_PERIOD_NOT_FOUND"]);

export const goneNotice = (name) =>
  `The project \u201C${name}\u201D is no longer stored: it was deleted, perhaps in another window.`;

// Whether a request names the project, by its id or by one of its periods.
export function concernsProject(request, project) {
  if (!project || !request) return false;
  if (request.project_id === project.id) return true;
  return (project.periods ?? []).some((period) => period.id === request.period_id);
}

export const isListed = (reply, projectId) =>
  (reply?.projects ?? []).some((entry) => entry.id === projectId);

// `deps`: `project()` the open one (or null), `list()` the stored projects, `leave(project)`.
// The project is left only while it is still the open one.
async function leaveUnlessListed(project, { project: openNow, list, leave }) {
  let reply;
  try {
    reply = await list();
  } catch {
    return; // Nothing is known; the next command or return to the front asks again.
  }
  if (!isListed(reply, project.id) && openNow()?.id === project.id) leave(project);
}

// After a failed command: a gone code about the open project leaves it at once; any other
// failure about it asks the stored list, since a write to a deleted project may fail with the
// database's own words instead.
export async function afterFailure(request, error, deps) {
  const project = deps.project();
  if (!concernsProject(request, project)) return;
  if (GONE_CODES.has(error?.code)) return deps.leave(project);
  await leaveUnlessListed(project, deps);
}

// When the page comes back to the front.
export async function whenShownAgain(deps) {
  const project = deps.project();
  if (project) await leaveUnlessListed(project, deps);
}
