// This page instance as the browser host knows it: a random name made once per load, sent with
// every invocation, choice answer and event stream, so a choice a command asks for this page's
// request is shown here alone, and a reload is a new page.

function newPageId() {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

export const pageId = newPageId();
