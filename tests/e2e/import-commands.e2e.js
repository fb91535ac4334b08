// The import and project commands through the native browser host's bridge, on a generated
// export: validate_xer, import_project, load_project and delete_project, as the page calls
// them, with the host's own data folder.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, rmSync } from "node:fs";
import path from "node:path";
import { callHost, hostBinary, startHost, tempDir, xerGenerator } from "./support.js";

const missing = !existsSync(hostBinary)
  ? `no host binary at ${hostBinary}`
  : !existsSync(xerGenerator)
    ? `no export generator at ${xerGenerator}`
    : false;

describe("import and project commands in the browser host", { skip: missing }, () => {
  let host;
  let folder;
  let exportPath;

  const invoke = (command, request) => callHost(host, command, request);

  before(async () => {
    folder = tempDir("quorvelin-import-");
    exportPath = path.join(folder, "Generated Plan.xer");
    execFileSync(xerGenerator, ["250", exportPath]);
    host = await startHost();
  });

  after(async () => {
    await host?.close();
    rmSync(folder, { recursive: true, force: true });
  });

  test("a generated export is validated, imported twice, loaded and deleted", async () => {
    const validated = await invoke("validate_xer", {
      file_path: exportPath,
      file_name: "Generated Plan.XER",
    });
    assert.equal(validated.ok, true, JSON.stringify(validated.body));
    assert.equal(validated.body.projects.length, 1);
    const [summary] = validated.body.projects;
    assert.equal(summary.activity_count, 250);
    assert.equal(summary.has_baseline, true);
    assert.deepEqual(validated.body.warnings, []);

    const first = await invoke("import_project", { file_path: exportPath, project_index: 0 });
    assert.equal(first.ok, true, JSON.stringify(first.body));
    assert.equal(first.body.period_sequence, 1);
    assert.equal(first.body.duplicate_detected, false);
    assert.equal(first.body.activity_count, summary.activity_count);
    const second = await invoke("import_project", {
      file_path: exportPath,
      project_index: 0,
      import_mode: "new_project",
    });
    assert.equal(second.body.project_id, first.body.project_id);
    assert.equal(second.body.period_sequence, 2);
    assert.equal(second.body.duplicate_detected, true);

    const loaded = await invoke("load_project", { project_id: first.body.project_id });
    assert.equal(loaded.ok, true, JSON.stringify(loaded.body));
    assert.equal(loaded.body.project.project_name, summary.project_name);
    assert.deepEqual(
      loaded.body.periods.map((period) => period.id),
      [first.body.period_id, second.body.period_id],
    );
    assert.equal(loaded.body.latest_period_id, second.body.period_id);
    assert.equal(typeof loaded.body.baseline_id, "string");

    const listed = await invoke("list_projects");
    assert.deepEqual(
      listed.body.projects.map(({ id, period_count }) => [id, period_count]),
      [[first.body.project_id, 2]],
    );

    const deleted = await invoke("delete_project", { project_id: first.body.project_id });
    assert.equal(deleted.body.deleted_project_id, first.body.project_id);
    assert.deepEqual((await invoke("list_projects")).body.projects, []);
    const gone = await invoke("load_project", { project_id: first.body.project_id });
    assert.equal(gone.ok, false);
    assert.equal(gone.body.code, "PROJECT_NOT_FOUND");
  });
});
