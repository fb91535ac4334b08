// The shell's one notification: a newer toast replaces the shown one and gets its own 5 s.

export const TOAST_MS = 5000;

export const toast = $state({ current: null });

let timer = null;

export function showToast(text, type = "success") {
  clearTimeout(timer);
  toast.current = { text, type };
  timer = setTimeout(() => (toast.current = null), TOAST_MS);
}
