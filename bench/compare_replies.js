// Snapshots every reply and stored row of a build, to show that a change of the code changes
// none of them: run it on the build before the change and on the build after, then diff.
//
//   node bench/compare_replies.js [--build DIR] [--generated FILE] OUT_DIR
//   node bench/compare_replies.js --diff BEFORE_DIR AFTER_DIR
//
// For each real export of the data folder (QUORVELIN_XER_DATA_DIR, else ../shared/data/xer
// beside the repository) and a generated export of 10,000 activities, a browser host of the
// build (`--build`, else QUORVELIN_BUILD_DIR, else build/) with a data folder of its own is
// sent, over its HTTP bridge as the page sends them: validate_xer; import_project of each
// project of the file twice (a second period); list_projects and load_project; run_engine of
// every engine, each request once; the read-only commands that show stored data. Each reply
// goes to one file, then every table of the database, each with its ids, time stamps and
// millisecond counts normalised (support/replies.js). The generated export is written into
// OUT_DIR; give it to the second snapshot with `--generated` so both read the same bytes
// (inputs.txt records what each snapshot read).

import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { request as httpRequest } from "node:http";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { databaseFolder } from "./support/page_watch.js";
import { Normaliser, layOutIfJson } from "./support/replies.js";

const GENERATED_ACTIVITIES = 10000;
const USAGE =
  "usage: compare_replies.js [--build DIR] [--generated FILE] OUT_DIR\n" +
  "       compare_replies.js --diff BEFORE_DIR AFTER_DIR";

function fail(message) {
  console.error(message);
  process.exit(2);
}

function readArguments(argv) {
  const options = { positional: [] };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === "--build" || arg === "--generated") options[arg.slice(2)] = argv[++i];
    else if (arg === "--diff") options.diff = true;
    else if (arg.startsWith("--")) fail(USAGE);
    else options.positional.push(arg);
  }
  if (options.positional.length !== (options.diff ? 2 : 1)) fail(USAGE);
  return options;
}

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

// Writes the numbered files of one export's snapshot.
class SnapshotFolder {
  #folder;
  #count = 0;

  constructor(folder) {
    this.#folder = folder;
    mkdirSync(folder, { recursive: true });
  }

  write(label, text) {
    this.#count += 1;
    const name = `${String(this.#count).padStart(3, "0")}-${label.replace(/[^\w.-]+/g, "_")}.txt`;
    writeFileSync(path.join(this.#folder, name), text.endsWith("\n") ? text : `${text}\n`);
  }
}

// One host of the build with an empty database, and the commands sent to it.
class Session {
  constructor(host, normaliser, folder) {
    this.host = host;
    this.normaliser = normaliser;
    this.folder = folder;
  }

  // Sends one command and records its reply; answers the parsed reply, or null for a refusal.
  async call(label, command, request) {
    const { status, body } = await post(this.host, `/ipc/${command}`, JSON.stringify(request === undefined ? {} : { request }));
    const name = `${command}${label ? `-${label}` : ""}`;
    this.folder.write(name, `status ${status}\n${layOutIfJson(this.normaliser.text(body))}`);
    return status === 200 ? JSON.parse(body) : null;
  }
}

// One connection per request: laying out a large reply keeps this process busy for longer
// than the host keeps an idle connection open, and a reused connection that the host closed
// meanwhile would fail the next request.
function post(host, urlPath, body) {
  return new Promise((resolve, reject) => {
    const request = httpRequest(
      `${host.origin}${urlPath}`,
      {
        method: "POST",
        agent: false,
        headers: { "X-Quorvelin-Key": host.key, "Content-Type": "application/json" },
      },
      (response) => {
        const chunks = [];
        response.on("data", (chunk) => chunks.push(chunk));
        response.on("end", () => resolve({ status: response.statusCode, body: Buffer.concat(chunks).toString("utf8") }));
        response.on("error", reject);
      },
    );
    request.on("error", reject);
    request.end(body);
  });
}

// Two modifications on activities the file names: the task codes sit at fixed places of the
// sorted list of codes, so the choice does not depend on the computed dates.
function smallScenario(criticalPath, periodId) {
  const codes = (criticalPath?.result?.cpm_output?.scheduled_activities ?? [])
    .map((row) => row.task_code)
    .sort();
  if (codes.length === 0) return null;
  const target = (task_code) => ({ ByTaskCode: { task_code } });
  return {
    name: "Comparison scenario",
    description: null,
    base_period_id: periodId,
    modifications: [
      {
        id: "comparison-1",
        modification_type: { AdjustDuration: { delta_hours: 16 } },
        target: target(codes[Math.floor(codes.length / 3)]),
        description: "slips two days",
      },
      {
        id: "comparison-2",
        modification_type: { AdjustDurationByPercent: { percent: 50 } },
        target: target(codes[Math.floor((codes.length * 2) / 3)]),
        description: "takes half as long again",
      },
    ],
    scenario_type: "Compound",
  };
}

async function runEngines(session, project, periods, baselineId) {
  const run = (engine, period, label, parameters) =>
    session.call(`${engine}-${label}`, "run_engine", {
      engine_name: engine,
      project_id: project,
      period_id: period.id,
      parameters: parameters === undefined ? null : JSON.stringify(parameters),
    });
  const latest = periods.at(-1);
  const label = (period) => `p${period.period_sequence}`;
  let latestCriticalPath = null;
  for (const period of periods) latestCriticalPath = await run("critical_path", period, label(period));
  for (const period of periods) await run("risk_inference", period, label(period));
  if (baselineId) await run("baseline_comparison", latest, label(latest), { baseline_id: baselineId });
  await run("trending", latest, label(latest));
  await run("chunking", latest, label(latest));
  await run("chunking", latest, `${label(latest)}-level-2`, { config: { grouping_mode: "WBS", wbs_grouping_level: 2 } });
  // No command stores cost periods, so this shows the refusal every build gives.
  await run("earned_value", latest, label(latest), { cost_period_id: "no-cost-period" });
  const scenario = smallScenario(latestCriticalPath, latest.id);
  if (scenario) await run("what_if", latest, label(latest), { scenario });
}

async function readStoredData(session, project, p6ProjectId) {
  const byProject = { project_id: project };
  await session.call("", "check_project_exists", { p6_project_id: p6ProjectId });
  await session.call("", "get_preferences", byProject);
  await session.call("", "list_actions", byProject);
  await session.call("", "get_lock_states", byProject);
  await session.call("panel-1", "get_lock_snapshot", { ...byProject, panel_number: 1 });
  await session.call("panel-1", "get_chat_history", { ...byProject, panel_number: 1 });
  await session.call("", "list_backup_slides", byProject);
}

async function sendCommands(session, file) {
  const validated = await session.call("", "validate_xer", { file_path: file, file_name: path.basename(file) });
  const imported = [];
  for (const summary of validated?.projects ?? []) {
    const first = await session.call(`project-${summary.index}`, "import_project", {
      file_path: file,
      project_index: summary.index,
    });
    if (!first) continue;
    await session.call(`project-${summary.index}-again`, "import_project", {
      file_path: file,
      project_index: summary.index,
      import_mode: "add_period",
      existing_project_id: first.project_id,
    });
    imported.push({ id: first.project_id, p6: summary.project_id });
  }
  await session.call("", "list_projects");
  for (const project of imported) {
    const loaded = await session.call("", "load_project", { project_id: project.id });
    if (!loaded || loaded.periods.length === 0) continue;
    await runEngines(session, project.id, loaded.periods, loaded.baseline_id);
    await readStoredData(session, project.id, project.p6);
    await session.call("again", "load_project", { project_id: project.id });
  }
  await session.call("again", "list_projects");
}

function sqlite(database, sql) {
  const out = execFileSync("sqlite3", ["-readonly", "-json", database, sql], {
    encoding: "utf8",
    maxBuffer: 1 << 30,
  });
  return out.trim() === "" ? [] : JSON.parse(out);
}

// Every table in creation order, so a row's parents are named before it. A row's own id is
// named after its table and its place among the table's rows sorted on their text (ids of
// parents by their names, its own masked), so neither the random ids nor the order the rows
// were written in matter. Each value is shown with its SQLite type.
function writeStoredData(folder, normaliser, database) {
  const tables = sqlite(database, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
  for (const { name } of tables) {
    const columns = sqlite(database, `SELECT name FROM pragma_table_info('${name}') ORDER BY cid`).map((c) => c.name);
    const select = columns.map((c, i) => `typeof("${c}") AS t${i}, CAST("${c}" AS TEXT) AS v${i}`).join(", ");
    const rows = sqlite(database, `SELECT ${select} FROM "${name}" ORDER BY rowid`);
    const idColumn = columns.indexOf("id");
    const value = (row, i, key) => {
      const shown = key && i === idColumn ? "<own id>" : normaliser.column(columns[i], row[`v${i}`], key);
      return `${columns[i]} ${row[`t${i}`]} ${key ? shown : layOutIfJson(shown)}`;
    };
    const keyed = rows.map((row) => ({ row, key: columns.map((_, i) => value(row, i, true)).join("\u0001") }));
    keyed.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
    if (idColumn >= 0) keyed.forEach(({ row }, place) => normaliser.name(row[`v${idColumn}`], `<${name}-${place + 1}>`));
    const text = [`table ${name}: ${rows.length} rows`];
    for (const { row } of keyed) text.push("---", ...columns.map((_, i) => value(row, i, false)));
    folder.write(`table-${name}`, text.join("\n"));
  }
}

async function snapshotExport(support, file, folder) {
  const host = await support.startHost();
  try {
    const literals = [
      [path.dirname(file), "<exports>"],
      [host.dataHome, "<data>"],
    ];
    const snapshotFolder = new SnapshotFolder(folder);
    await sendCommands(new Session(host, new Normaliser(literals), snapshotFolder), file);
    // The stored rows get names of their own, so an id that a reply shows in an order that
    // varies from run to run cannot shift them.
    const database = path.join(databaseFolder(host), "quorvelin.db");
    writeStoredData(snapshotFolder, new Normaliser(literals), database);
  } finally {
    await host.close();
  }
}

async function snapshot(options) {
  if (options.build) process.env.QUORVELIN_BUILD_DIR = path.resolve(options.build);
  const support = await import("../tests/e2e/support.js");
  if (!existsSync(support.hostBinary)) fail(`no host binary at ${support.hostBinary}`);
  const dataDir = support.xerDataDir();
  if (!dataDir) fail("no real exports: put them in ../shared/data/xer beside the repository or set QUORVELIN_XER_DATA_DIR");
  const out = path.resolve(options.positional[0]);
  if (existsSync(out) && readdirSync(out).length > 0) fail(`${out} is not empty`);
  mkdirSync(out, { recursive: true });
  let generated = options.generated && path.resolve(options.generated);
  if (!generated) {
    generated = path.join(out, `generated-${GENERATED_ACTIVITIES}.xer`);
    execFileSync(support.xerGenerator, [String(GENERATED_ACTIVITIES), generated]);
  }
  const exports = readdirSync(dataDir)
    .filter((name) => name.toLowerCase().endsWith(".xer"))
    .sort()
    .map((name) => path.join(dataDir, name))
    .concat(generated);
  const inputs = exports.map((file) => `${path.basename(file)} ${statSync(file).size} ${sha256(readFileSync(file))}`);
  writeFileSync(path.join(out, "inputs.txt"), `${inputs.join("\n")}\n`);
  for (const file of exports) {
    const started = Date.now();
    await snapshotExport(support, file, path.join(out, path.basename(file, path.extname(file))));
    console.log(JSON.stringify({ benchmark: "compare_replies", export: path.basename(file), ms: Date.now() - started }));
  }
}

// The snapshot files of a folder (exports themselves are inputs, not replies).
function snapshotFiles(folder, prefix = "") {
  return readdirSync(path.join(folder, prefix), { withFileTypes: true }).flatMap((entry) => {
    const relative = path.join(prefix, entry.name);
    if (entry.isDirectory()) return snapshotFiles(folder, relative);
    return entry.name.endsWith(".txt") ? [relative] : [];
  });
}

function diff([before, after]) {
  const beforeFiles = new Set(snapshotFiles(before));
  const afterFiles = new Set(snapshotFiles(after));
  const names = [...new Set([...beforeFiles, ...afterFiles])].sort();
  let differing = 0;
  for (const name of names) {
    if (!beforeFiles.has(name) || !afterFiles.has(name)) {
      console.log(`only in ${beforeFiles.has(name) ? "before" : "after"}: ${name}`);
      differing += 1;
      continue;
    }
    const [a, b] = [path.join(before, name), path.join(after, name)];
    if (readFileSync(a).equals(readFileSync(b))) continue;
    differing += 1;
    console.log(`differs: ${name}`);
    try {
      execFileSync("diff", ["-u", a, b], { encoding: "utf8", maxBuffer: 1 << 30 });
    } catch (failure) {
      const lines = failure.stdout.split("\n");
      console.log(lines.slice(2, 42).join("\n") + (lines.length > 42 ? `\n... ${lines.length - 42} more diff lines` : ""));
    }
  }
  console.log(`${differing} of ${names.length} files differ`);
  process.exit(differing === 0 ? 0 : 1);
}

const options = readArguments(process.argv.slice(2));
if (options.diff) diff(options.positional);
else await snapshot(options);
