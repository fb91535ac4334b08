import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { showToast, toast } from "./toast.svelte.js";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

test("a toast is a success unless told otherwise and goes after five seconds", () => {
  showToast("Exported to /tmp/a.pptx");
  expect(toast.current).toEqual({ text: "Exported to /tmp/a.pptx", type: "success", reason: "" });
  vi.advanceTimersByTime(4999);
  expect(toast.current).not.toBeNull();
  vi.advanceTimersByTime(1);
  expect(toast.current).toBeNull();
});

test("a second toast replaces the first and stays its own full five seconds", () => {
  showToast("first");
  vi.advanceTimersByTime(2000);
  showToast("second", "error", "The export directory does not exist.");
  vi.advanceTimersByTime(4000);
  expect(toast.current).toEqual({ text: "second", type: "error", reason: "The export directory does not exist." });
  vi.advanceTimersByTime(1000);
  expect(toast.current).toBeNull();
});
