import { describe, expect, test, vi } from "vitest";
import { KEPT_ENGINES, RunCache, runKey } from "./runCache.js";

const reply = (value, bytes) => () => Promise.resolve({ value, bytes });

describe("the cache of parsed engine replies", () => {
  test("keeps the replies of the engines a stored run answers, not of those whose inputs change", () => {
    const kept = ["baseline_comparison", "chunking", "critical_path", "risk_inference", "what_if"];
    expect([...KEPT_ENGINES].sort()).toEqual(kept);
    for (const changing of ["trending", "earned_value"]) expect(KEPT_ENGINES.has(changing)).toBe(false);
  });

  test("a kept reply is answered without asking again, the same object each time", async () => {
    const cache = new RunCache(100);
    const fetch = vi.fn(reply({ result: 1 }, 10));
    const key = runKey("p", "per", "critical_path", null);
    const first = await cache.get(key, fetch);
    expect(await cache.get(key, fetch)).toBe(first);
    expect(fetch).toHaveBeenCalledOnce();
    expect(cache.bytes).toBe(10);
    expect(runKey("p", "per", "critical_path", null)).not.toBe(runKey("p", "per", "critical_path", '{"a":1}'));
  });

  test("requests in flight share one reply", async () => {
    const cache = new RunCache(100);
    let answer;
    const fetch = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    const both = Promise.all([cache.get("k", fetch), cache.get("k", fetch)]);
    answer({ value: "v", bytes: 1 });
    expect(await both).toEqual(["v", "v"]);
    expect(fetch).toHaveBeenCalledOnce();
  });

  test("a failure is not kept", async () => {
    const cache = new RunCache(100);
    await expect(cache.get("k", () => Promise.reject(new Error("refused")))).rejects.toThrow("refused");
    expect(await cache.get("k", reply("v", 1))).toBe("v");
    expect(cache.has("k")).toBe(true);
  });

  test("the least recently used replies go first to stay within the bytes", async () => {
    const cache = new RunCache(100);
    await cache.get("a", reply("a", 40));
    await cache.get("b", reply("b", 40));
    await cache.get("a", reply("unused", 0));
    await cache.get("c", reply("c", 40));
    expect([cache.has("a"), cache.has("b"), cache.has("c")]).toEqual([true, false, true]);
    expect(cache.bytes).toBe(80);
    // Larger than the whole bound: answered, not kept, and nothing else is pushed out.
    expect(await cache.get("huge", reply("huge", 101))).toBe("huge");
    expect([cache.has("huge"), cache.has("a"), cache.has("c")]).toEqual([false, true, true]);
  });

  test("clearing drops every reply, and one that arrives after it is not kept", async () => {
    const cache = new RunCache(100);
    await cache.get("a", reply("a", 10));
    let answer;
    const late = cache.get("late", () => new Promise((resolve) => (answer = resolve)));
    cache.clear();
    answer({ value: "late", bytes: 10 });
    expect(await late).toBe("late");
    expect([cache.has("a"), cache.has("late"), cache.bytes]).toEqual([false, false, 0]);
  });
});
