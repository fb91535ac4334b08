import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

async function freshBridge() {
  vi.resetModules();
  return import("./bridge.js");
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("in a plain browser", () => {
  let warn;
  beforeEach(() => {
    warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  });

  test.each([
    ["listProjects", [], { request_id: "stub", projects: [] }],
    ["loadProject", ["p1"], null],
    ["deleteProject", ["p1"], null],
    ["openXerDialog", [], { request_id: "stub", selection: null }],
    ["openExportDialog", [], { request_id: "stub", directory_path: null }],
    ["importCostData", ["/c.csv", "p9"], { request_id: "stub", project_id: "p9" }],
    ["savePreference", ["p1", "budget", "1"], { request_id: "stub", preference_key: "budget" }],
    ["getLockSnapshot", ["p1", 2], { request_id: "stub", snapshot: null }],
    [
      "validateXer",
      ["/a.xer", "a.xer"],
      {
        request_id: "stub",
        is_valid: false,
        projects: [],
        warnings: ["Browser mode: validation not available"],
        file_size_bytes: 0,
      },
    ],
    [
      "classifyMessage",
      ["hi", 1],
      { request_id: "stub", classification: "unknown", confidence: 0.5, action: null, params: null },
    ],
  ])("%s answers its stub", async (call, args, reply) => {
    const bridge = await freshBridge();
    expect(bridge.inHost).toBe(false);
    expect(await bridge[call](...args)).toEqual(reply);
  });

  test("get_lock_states answers five unlocked panels in order", async () => {
    const { getLockStates } = await freshBridge();
    const reply = await getLockStates("p1");
    expect(reply.panels.map((panel) => panel.panel_number)).toEqual([1, 2, 3, 4, 5]);
    expect(reply.panels.every((panel) => !panel.is_locked && panel.locked_at === null)).toBe(true);
  });

  test("each call warns once with the command, and the record only when there is one", async () => {
    const { listProjects, loadProject } = await freshBridge();
    await listProjects();
    await loadProject("p1");
    expect(warn.mock.calls).toEqual([
      ["[IPC stub] list_projects"],
      ["[IPC stub] load_project", { project_id: "p1" }],
    ]);
  });

  test("run_engine echoes what it was given and stamps the time", async () => {
    const { runEngine } = await freshBridge();
    const reply = await runEngine("p1", "latest", "trending", { a: 1 });
    expect(reply).toMatchObject({ engine_name: "trending", project_id: "p1", period_id: "latest" });
    expect(reply.executed_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });
});

describe("inside the browser host", () => {
  let fetchMock;

  async function hostBridge(respond) {
    vi.stubGlobal("window", { __QUORVELIN__: { key: "k1", host: "browser" } });
    fetchMock = vi.fn(async () => respond());
    vi.stubGlobal("fetch", fetchMock);
    return freshBridge();
  }

  const ok = (body) => ({ status: 200, json: async () => body, text: async () => JSON.stringify(body) });
  const sent = () => {
    const [url, init] = fetchMock.mock.calls[0];
    return { url, headers: init.headers, body: JSON.parse(init.body) };
  };

  test("a command with arguments is sent as one request record with the key", async () => {
    const { createAction } = await hostBridge(() => ok({ request_id: "req_1" }));
    expect(await createAction({ projectId: "p1", actionText: "Fix", priority: "high", createdBy: "me" }))
      .toEqual({ request_id: "req_1" });
    const { url, headers, body } = sent();
    expect(url).toBe("/ipc/create_action");
    expect(headers["X-Quorvelin-Key"]).toBe("k1");
    expect(body).toEqual({
      request: {
        project_id: "p1",
        action_text: "Fix",
        source_panel: null,
        source_data_reference: null,
        owner: null,
        target_date: null,
        priority: "high",
        created_by: "me",
        period_id: null,
      },
    });
  });

  test("a command without arguments is sent with an empty argument set", async () => {
    const { listProjects } = await hostBridge(() => ok({ projects: [] }));
    await listProjects();
    expect(sent().body).toEqual({});
  });

  test.each([
    [undefined, null],
    [{ days: 3 }, '{"days":3}'],
  ])("run_engine parameters %j are sent as %j", async (parameters, text) => {
    const { runEngine } = await hostBridge(() => ok({}));
    await runEngine("p1", "x", "what_if", parameters);
    expect(sent().body.request.parameters).toBe(text);
  });

  test("a run a stored run answers is asked for once until an import or a delete", async () => {
    const bridge = await hostBridge(() => ok({ result: { n: fetchMock.mock.calls.length } }));
    const runs = () => fetchMock.mock.calls.filter(([url]) => url === "/ipc/run_engine").length;
    const first = await bridge.runEngine("p1", "per1", "critical_path", null);
    expect(await bridge.runEngine("p1", "per1", "critical_path", null)).toBe(first);
    await bridge.runEngine("p1", "per1", "baseline_comparison", { baseline_id: "b1" });
    await bridge.runEngine("p1", "per1", "baseline_comparison", { baseline_id: "b2" });
    await bridge.runEngine("p1", "per1", "trending", null);
    await bridge.runEngine("p1", "per1", "trending", null);
    expect(runs()).toBe(5);
    for (const change of [() => bridge.importProject("/a.xer", 0), () => bridge.deleteProject("p2"), bridge.forgetRuns]) {
      const before = runs();
      await change();
      await bridge.runEngine("p1", "per1", "critical_path", null);
      expect(runs()).toBe(before + 1);
    }
  });

  test("a rejection reaches the caller as the error payload object", async () => {
    const payload = { code: "DATABASE_ERROR", message: "m", detail: "d", request_id: "u" };
    const { loadProject } = await hostBridge(() => ({ status: 400, json: async () => payload }));
    await expect(loadProject("p1")).rejects.toEqual(payload);
  });

  test("a failure is looked at, with its request, before the caller sees it; a reply is not", async () => {
    const payload = { code: "PROJECT_NOT_FOUND", message: "m", detail: null, request_id: "u" };
    const bridge = await hostBridge(() => ({ status: 400, json: async () => payload }));
    const seen = [];
    let finish;
    const checked = new Promise((resolve) => (finish = resolve));
    bridge.checkFailuresWith((request, error) => {
      seen.push([request, error]);
      return checked;
    });
    let settled = false;
    const calls = [bridge.loadProject("p1"), bridge.runEngine("p1", "per1", "critical_path", null)].map((call) =>
      call.catch((error) => {
        settled = true;
        return error;
      }),
    );
    await vi.waitFor(() => expect(seen).toHaveLength(2));
    expect(seen.map(([request]) => request.engine_name ?? request.project_id).sort()).toEqual(["critical_path", "p1"]);
    expect(seen.map(([, error]) => error)).toEqual([payload, payload]);
    expect(settled).toBe(false);
    finish();
    expect(await Promise.all(calls)).toEqual([payload, payload]);
  });

  test("a reply passes the failure check by", async () => {
    const bridge = await hostBridge(() => ok({ projects: [] }));
    const check = vi.fn();
    bridge.checkFailuresWith(check);
    await bridge.listProjects();
    expect(check).not.toHaveBeenCalled();
  });

  test("a refused key is a failure, not a reply", async () => {
    const { listProjects } = await hostBridge(() => ({ status: 403, json: async () => ({}) }));
    await expect(listProjects()).rejects.toMatch(/403/);
  });
});

describe("inside the window host", () => {
  test("the envelope decides between reply and rejection", async () => {
    const postMessage = vi
      .fn()
      .mockResolvedValueOnce('{"ok":true,"value":{"projects":[]}}')
      .mockResolvedValueOnce('{"ok":false,"error":"Command nope not found"}');
    vi.stubGlobal("window", {
      __QUORVELIN__: { key: "k2", host: "window" },
      webkit: { messageHandlers: { quorvelin: { postMessage } } },
    });
    const { ipc } = await freshBridge();
    expect(await ipc("list_projects")).toEqual({ projects: [] });
    await expect(ipc("nope", { a: 1 })).rejects.toBe("Command nope not found");
    expect(postMessage.mock.calls).toEqual([
      [{ command: "list_projects", key: "k2", args: {} }],
      [{ command: "nope", key: "k2", args: { request: { a: 1 } } }],
    ]);
  });
});
