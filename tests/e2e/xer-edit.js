// Edits of a real P6 export for the browser tests: a later status date with its actuals (a
// second period), a baseline project made from the export's own activities, and a large
// synthetic schedule built from one of its activities. Only the tables an edit names are
// touched.

const DAY_MS = 86400000;

function tables(text) {
  const lines = text.split(/\r?\n/);
  const found = [];
  let current = null;
  lines.forEach((line, index) => {
    if (line.startsWith("%T\t")) {
      current = { name: line.slice(3).trim(), start: index, fields: [], rows: [] };
      found.push(current);
    } else if (line.startsWith("%F\t") && current) {
      current.fields = line.split("\t").slice(1);
    } else if (line.startsWith("%R\t") && current) {
      current.rows.push(index);
    } else if (line.startsWith("%E")) {
      current = null;
    }
  });
  return { lines, found, table: (name) => found.find((entry) => entry.name === name) };
}

const cellsOf = (line) => line.split("\t");

// "YYYY-MM-DD HH:MM" as UTC milliseconds, or null.
function parseDate(text) {
  const match = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})$/.exec(text);
  return match ? Date.UTC(+match[1], match[2] - 1, +match[3], +match[4], +match[5]) : null;
}

function shiftDate(text, days) {
  const ms = parseDate(text);
  if (ms === null) return text;
  const date = new Date(ms + days * DAY_MS);
  const pad = (n) => String(n).padStart(2, "0");
  return `${date.getUTCFullYear()}-${pad(date.getUTCMonth() + 1)}-${pad(date.getUTCDate())} ${pad(date.getUTCHours())}:${pad(date.getUTCMinutes())}`;
}

// The same export as of a status date `days` later.
export function withDataDate(text, days) {
  const parsed = tables(text);
  const project = parsed.table("PROJECT");
  const column = project.fields.indexOf("last_recalc_date");
  for (const index of project.rows) {
    const cells = cellsOf(parsed.lines[index]);
    cells[column + 1] = shiftDate(cells[column + 1], days);
    parsed.lines[index] = cells.join("\t");
  }
  return parsed.lines.join("\n");
}

// The next status update of the export: the status date `days` later, and the actuals a
// planner records by then when every activity starts `delayDays` after its planned early
// start and takes its planned time: started activities get their actual start and a part of
// their remaining duration, finished ones their actual finish.
export function withProgress(text, days, delayDays = 0) {
  const edited = tables(withDataDate(text, days));
  const project = edited.table("PROJECT");
  const dataDateColumn = project.fields.indexOf("last_recalc_date") + 1;
  const dataDate = parseDate(cellsOf(edited.lines[project.rows[0]])[dataDateColumn]);
  const task = edited.table("TASK");
  const field = (name) => task.fields.indexOf(name) + 1;
  for (const index of task.rows) {
    const cells = cellsOf(edited.lines[index]);
    const plannedStart = parseDate(cells[field("early_start_date")]);
    const plannedFinish = parseDate(cells[field("early_end_date")]);
    if (cells[field("status_code")] !== "TK_NotStart" || plannedStart === null || plannedFinish === null) continue;
    const start = plannedStart + delayDays * DAY_MS;
    if (start >= dataDate) continue;
    const finish = plannedFinish + delayDays * DAY_MS;
    cells[field("act_start_date")] = shiftDate(cells[field("early_start_date")], delayDays);
    if (finish <= dataDate) {
      cells[field("status_code")] = "TK_Complete";
      cells[field("act_end_date")] = shiftDate(cells[field("early_end_date")], delayDays);
      cells[field("remain_drtn_hr_cnt")] = "0";
      cells[field("phys_complete_pct")] = "100";
    } else {
      const done = (dataDate - start) / (finish - start);
      const planned = Number(cells[field("target_drtn_hr_cnt")]) || 0;
      cells[field("status_code")] = "TK_Active";
      cells[field("remain_drtn_hr_cnt")] = String(Math.round(planned * (1 - done)));
      cells[field("phys_complete_pct")] = String(Math.round(done * 100));
    }
    edited.lines[index] = cells.join("\t");
  }
  return edited.lines.join("\n");
}

// Adds a baseline project whose activities are copies of the project's own, so the first
// project record gets a baseline with every activity matched.
export function withBaseline(text) {
  const parsed = tables(text);
  const project = parsed.table("PROJECT");
  const task = parsed.table("TASK");
  const field = (table, name) => table.fields.indexOf(name) + 1;
  const projectCells = cellsOf(parsed.lines[project.rows[0]]);
  const projectId = projectCells[field(project, "proj_id")];
  const baselineId = `9${projectId}`;
  const baselineCells = [...projectCells];
  baselineCells[field(project, "proj_id")] = baselineId;
  baselineCells[field(project, "orig_proj_id")] = projectId;
  baselineCells[field(project, "proj_short_name")] = `${projectCells[field(project, "proj_short_name")]}-BL`;
  baselineCells[field(project, "project_flag")] = "N";
  const guid = field(project, "guid");
  if (guid > 0) baselineCells[guid] = "";
  const copies = task.rows
    .map((index) => cellsOf(parsed.lines[index]))
    .filter((cells) => cells[field(task, "proj_id")] === projectId)
    .map((cells) => {
      const copy = [...cells];
      copy[field(task, "task_id")] = `9${cells[field(task, "task_id")]}`;
      copy[field(task, "proj_id")] = baselineId;
      const taskGuid = field(task, "guid");
      if (taskGuid > 0) copy[taskGuid] = "";
      return copy.join("\t");
    });
  const lines = [...parsed.lines];
  lines.splice(task.rows.at(-1) + 1, 0, ...copies);
  lines.splice(project.rows.at(-1) + 1, 0, baselineCells.join("\t"));
  return lines.join("\n");
}

// A schedule of `count` activities made from the export's first activity, linked finish to
// start in chains of 50 so the network has many paths; tables that point at the export's own
// activities are left out.
export function syntheticXer(text, count) {
  const parsed = tables(text);
  const task = parsed.table("TASK");
  const pred = parsed.table("TASKPRED");
  const field = (table, name) => table.fields.indexOf(name) + 1;
  const template = cellsOf(parsed.lines[task.rows[0]]);
  const projectId = template[field(task, "proj_id")];
  const out = [];
  for (const table of parsed.found) {
    const pointsAtTasks = table.fields.includes("task_id") && table !== task && table !== pred;
    if (pointsAtTasks) continue;
    out.push(parsed.lines[table.start], `%F\t${table.fields.join("\t")}`);
    if (table === task) {
      for (let i = 0; i < count; i += 1) {
        const cells = [...template];
        cells[field(task, "task_id")] = String(1000000 + i);
        cells[field(task, "task_code")] = `S${i}`;
        cells[field(task, "task_name")] = `Synthetic activity ${i}`;
        const taskGuid = field(task, "guid");
        if (taskGuid > 0) cells[taskGuid] = "";
        out.push(cells.join("\t"));
      }
    } else if (table === pred) {
      const blank = pred.fields.map(() => "");
      for (let i = 1; i < count; i += 1) {
        if (i % 50 === 0) continue;
        const cells = ["%R", ...blank];
        cells[field(pred, "task_pred_id")] = String(2000000 + i);
        cells[field(pred, "task_id")] = String(1000000 + i);
        cells[field(pred, "pred_task_id")] = String(1000000 + i - 1);
        cells[field(pred, "proj_id")] = projectId;
        cells[field(pred, "pred_proj_id")] = projectId;
        cells[field(pred, "pred_type")] = "PR_FS";
        cells[field(pred, "lag_hr_cnt")] = "0";
        out.push(cells.join("\t"));
      }
    } else {
      out.push(...table.rows.map((index) => parsed.lines[index]));
    }
  }
  return [parsed.lines[0], ...out, "%E", ""].join("\n");
}

// The export with more for an import to warn about: a relationship from an activity that is not
// in it, one to such an activity, one from another project, and the first activity on a
// calendar that is not in it.
export function withMoreWarnings(text) {
  const parsed = tables(text);
  const task = parsed.table("TASK");
  const pred = parsed.table("TASKPRED");
  const field = (table, name) => table.fields.indexOf(name) + 1;
  const first = cellsOf(parsed.lines[task.rows[0]]);
  const taskId = first[field(task, "task_id")];
  const projectId = first[field(task, "proj_id")];
  first[field(task, "clndr_id")] = "99999999";
  parsed.lines[task.rows[0]] = first.join("\t");
  const link = (id, successor, predecessor, predecessorProject) => {
    const cells = ["%R", ...pred.fields.map(() => "")];
    cells[field(pred, "task_pred_id")] = id;
    cells[field(pred, "task_id")] = successor;
    cells[field(pred, "pred_task_id")] = predecessor;
    cells[field(pred, "proj_id")] = projectId;
    cells[field(pred, "pred_proj_id")] = predecessorProject;
    cells[field(pred, "pred_type")] = "PR_FS";
    cells[field(pred, "lag_hr_cnt")] = "0";
    return cells.join("\t");
  };
  const lines = [...parsed.lines];
  lines.splice(
    pred.rows.at(-1) + 1,
    0,
    link("99999901", taskId, "99999991", projectId),
    link("99999902", "99999992", taskId, projectId),
    link("99999903", taskId, "99999993", "99999"),
  );
  return lines.join("\n");
}
