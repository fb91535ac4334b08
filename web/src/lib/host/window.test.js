import { afterEach, expect, test, vi } from "vitest";

// The browser host's event stream, played by hand: `deliver` sends one event down it.
async function hostWindow() {
  vi.resetModules();
  let source;
  vi.stubGlobal(
    "EventSource",
    class {
      constructor() {
        source = this;
      }
    },
  );
  window.__QUORVELIN__ = { host: "browser", key: "k", max_upload_bytes: 10 };
  const module = await import("./window.js");
  module.startHostEvents();
  const deliver = (event, payload) => source.onmessage({ data: JSON.stringify({ event, payload }) });
  return { module, deliver };
}

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__QUORVELIN__;
});

test("a choice asked before the dialog listens reaches it once it does, and only once", async () => {
  const { module, deliver } = await hostWindow();
  deliver("choose", { id: "c1", kind: "file" });
  deliver("drag-enter", { paths: [] });
  const heard = [];
  await module.onChooseRequest((payload) => heard.push(payload.id));
  expect(heard).toEqual(["c1"]);
  const later = [];
  await module.onChooseRequest((payload) => later.push(payload.id));
  deliver("choose", { id: "c2", kind: "folder" });
  expect(heard).toEqual(["c1", "c2"]);
  expect(later).toEqual(["c2"]);
});

test("a choice withdrawn before the dialog listens is never shown", async () => {
  const { module, deliver } = await hostWindow();
  deliver("choose", { id: "c1", kind: "file" });
  deliver("choose", { id: "c2", kind: "file" });
  deliver("choice-withdrawn", { id: "c1" });
  const heard = [];
  await module.onChooseRequest((payload) => heard.push(payload.id));
  expect(heard).toEqual(["c2"]);
});
