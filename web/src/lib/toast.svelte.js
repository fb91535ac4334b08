// The shell's one notification: a newer toast replaces the shown one and gets its own 5 s.
// A failure may carry its reason, shown under the text.

export const TOAST_MS = 5000;

export const toast = $state({ current: null });

let timer = null;

export function showToast(text, type = "success", reason = "") {
  clearTimeout(timer);
  toast.current = { text, type, reason };
  timer = setTimeout(() => (toast.current = null), TOAST_MS);
}
