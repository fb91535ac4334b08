import { afterEach, describe, expect, test, vi } from "vitest";
import { nextStop, trapFocus } from "./focusTrap.js";

describe("the stop Tab reaches", () => {
  test.each([
    [0, 3, false, 1],
    [2, 3, false, 0],
    [0, 3, true, 2],
    [1, 3, true, 0],
    [-1, 3, false, 0],
    [-1, 3, true, 2],
    [0, 1, false, 0],
    [0, 1, true, 0],
  ])("from %i of %i (backwards %s) is %i", (index, count, backwards, expected) => {
    expect(nextStop(index, count, backwards)).toBe(expected);
  });
});

describe("a trapped dialog", () => {
  afterEach(() => {
    document.body.innerHTML = "";
  });

  function setUp(dialogHtml) {
    document.body.innerHTML = `<button id="opener">open</button><div id="dialog">${dialogHtml}</div><button id="after">after</button>`;
    const opener = document.getElementById("opener");
    opener.focus();
    const onescape = vi.fn();
    const release = trapFocus(onescape)(document.getElementById("dialog"));
    return { opener, onescape, release };
  }

  const press = (key, shiftKey = false) => {
    const event = new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true });
    document.activeElement.dispatchEvent(event);
    return event;
  };

  test("takes the focus, cycles Tab inside, and gives the focus back when released", () => {
    const { opener, release } = setUp('<button id="a">a</button><button disabled>x</button><input id="b" />');
    expect(document.activeElement.id).toBe("a");
    expect(press("Tab").defaultPrevented).toBe(true);
    expect(document.activeElement.id).toBe("b");
    press("Tab");
    expect(document.activeElement.id).toBe("a");
    press("Tab", true);
    expect(document.activeElement.id).toBe("b");
    release();
    expect(document.activeElement).toBe(opener);
    expect(press("Tab").defaultPrevented).toBe(false);
  });

  test("starts at the element marked for it and closes on Escape", () => {
    const { onescape } = setUp('<button id="a">a</button><input id="b" data-initial-focus />');
    expect(document.activeElement.id).toBe("b");
    press("Escape");
    expect(onescape).toHaveBeenCalledOnce();
  });

  test("a trap set over another takes the keys until it is released", () => {
    const { onescape, release: releaseOuter } = setUp('<button id="a">a</button>');
    document.body.insertAdjacentHTML("beforeend", '<div id="inner"><button id="c">c</button><button id="d">d</button></div>');
    const closeInner = vi.fn();
    const returnTo = document.getElementById("after");
    const releaseInner = trapFocus(closeInner, returnTo)(document.getElementById("inner"));
    press("Tab");
    expect(document.activeElement.id).toBe("d");
    press("Escape");
    expect(closeInner).toHaveBeenCalledOnce();
    expect(onescape).not.toHaveBeenCalled();
    releaseInner();
    expect(document.activeElement).toBe(returnTo);
    press("Tab");
    expect(document.activeElement.id).toBe("a");
    press("Escape");
    expect(onescape).toHaveBeenCalledOnce();
    releaseOuter();
  });

  test("leaves the focus where it is when its opener has gone", () => {
    const { opener, release } = setUp('<button id="a">a</button>');
    opener.remove();
    release();
    expect(document.activeElement.id).toBe("a");
  });
});
