// Keyboard rules of a modal dialog, as a Svelte attachment: when the dialog appears it takes
// the focus (its `data-initial-focus` element, else its first stop), Tab and Shift+Tab cycle
// through its stops only, Escape asks it to close, and when it goes the focus returns to the
// element that had it before, if that element is still in the page.

const STOPS = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type='hidden'])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

export const focusStops = (root) => [...root.querySelectorAll(STOPS)];

// The stop that Tab (or Shift+Tab when `backwards`) reaches from the stop at `index` among
// `count`; from outside the dialog (index -1) Tab enters at the first and Shift+Tab at the last.
export function nextStop(index, count, backwards) {
  if (index < 0) return backwards ? count - 1 : 0;
  return (index + (backwards ? count - 1 : 1)) % count;
}

// The traps in the order they were set; only the newest answers the keys, so a dialog opened
// over the open chat aside keeps Tab and Escape to itself.
const active = [];

// `onescape` runs on Escape; it may be a no-op while the dialog must stay (a command running).
// `returnTo`, when given, names the element that gets the focus back, whoever had it before
// (WebKit leaves a clicked button unfocused, so the element that had it may be the body).
export function trapFocus(onescape, returnTo = null) {
  return (dialog) => {
    const opener = returnTo ?? document.activeElement;
    const first = dialog.querySelector("[data-initial-focus]") ?? focusStops(dialog)[0] ?? dialog;
    // Without scrolling: a sliding aside is still outside its box when it takes the focus.
    first.focus({ preventScroll: true });
    const trap = { dialog };
    active.push(trap);

    function onkeydown(event) {
      if (active.at(-1) !== trap) return;
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        onescape();
      } else if (event.key === "Tab") {
        event.preventDefault();
        const stops = focusStops(dialog);
        if (stops.length === 0) return;
        stops[nextStop(stops.indexOf(document.activeElement), stops.length, event.shiftKey)].focus();
      }
    }

    // On the document, so a focus that left the dialog (a click on its overlay) is caught too.
    document.addEventListener("keydown", onkeydown, true);
    return () => {
      document.removeEventListener("keydown", onkeydown, true);
      active.splice(active.indexOf(trap), 1);
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus({ preventScroll: true });
    };
  };
}
