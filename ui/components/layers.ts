"use client";
// Layers over the page (dialogs, menus, popovers): the newest one takes the keyboard. It gets the
// focus as it opens, Tab and Shift+Tab stay inside it, Escape closes it, and the focus goes back to
// where it was once it closes. Escape is taken before the page's own handlers see it, so that one
// press closes one layer only.
import { useEffect, useRef, type RefObject } from "react";

interface Layer {
  element: () => HTMLElement | null;
  close: () => void;
}

const stack: Layer[] = [];

const focusableSelector = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

export function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(focusableSelector)).filter((el) => !el.closest("[hidden],[inert],[aria-hidden='true']"));
}

function top(): HTMLElement | null {
  return stack.at(-1)?.element() ?? null;
}

function onKeyDown(event: KeyboardEvent) {
  const layer = stack.at(-1);
  const root = layer?.element();
  if (!layer || !root) return;
  if (event.key === "Escape") {
    event.preventDefault();
    event.stopPropagation();
    layer.close();
    return;
  }
  if (event.key !== "Tab") return;
  const items = focusables(root);
  if (items.length === 0) {
    event.preventDefault();
    root.focus();
    return;
  }
  const first = items[0]!;
  const last = items[items.length - 1]!;
  const at = document.activeElement;
  if (event.shiftKey && (at === first || !root.contains(at))) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (at === last || !root.contains(at))) {
    event.preventDefault();
    first.focus();
  }
}

// Focus that lands behind the top layer (a press on the page under a backdrop) comes back into it.
function onFocusIn(event: FocusEvent) {
  const root = top();
  const target = event.target as Node | null;
  if (!root || !target || root.contains(target)) return;
  // A layer opened from this one but drawn elsewhere in the document stands above it in the stack.
  (focusables(root)[0] ?? root).focus();
}

function listen(on: boolean) {
  if (on) {
    document.addEventListener("keydown", onKeyDown, true);
    document.addEventListener("focusin", onFocusIn);
  } else {
    document.removeEventListener("keydown", onKeyDown, true);
    document.removeEventListener("focusin", onFocusIn);
  }
}

// The element to focus first: one marked data-autofocus, else the first that takes focus, else the
// layer itself.
function initialFocus(root: HTMLElement, first: "content" | "layer"): HTMLElement {
  const marked = root.querySelector<HTMLElement>("[data-autofocus]");
  if (marked) return marked;
  if (first === "content") {
    const found = focusables(root)[0];
    if (found) return found;
  }
  if (!root.hasAttribute("tabindex")) root.tabIndex = -1;
  return root;
}

export function useLayer(ref: RefObject<HTMLElement | null>, onClose: () => void, { first = "content" as "content" | "layer" } = {}) {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const layer: Layer = { element: () => ref.current, close: () => close.current() };
    if (stack.length === 0) listen(true);
    stack.push(layer);
    const root = ref.current;
    if (root) initialFocus(root, first).focus({ preventScroll: true });
    return () => {
      const at = stack.indexOf(layer);
      if (at >= 0) stack.splice(at, 1);
      if (stack.length === 0) listen(false);
      // Back to where the user was, unless they have moved on to something else meanwhile.
      const now = document.activeElement;
      const lost = !now || now === document.body || !now.isConnected || (root?.contains(now) ?? false);
      if (lost && before?.isConnected) before.focus({ preventScroll: true });
    };
    // The layer is the same element for its whole life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

// A menu goes away when the user presses anywhere else (its own presses stop on it) or scrolls.
export function useCloseOnOutside(onClose: () => void) {
  useEffect(() => {
    document.addEventListener("mousedown", onClose);
    window.addEventListener("scroll", onClose, true);
    return () => {
      document.removeEventListener("mousedown", onClose);
      window.removeEventListener("scroll", onClose, true);
    };
  }, [onClose]);
}

// Arrow keys, Home and End walk the items of a menu or list; answers whether the key was one.
export function moveFocus(event: { key: string; preventDefault(): void }, items: HTMLElement[], orientation: "vertical" | "horizontal" = "vertical"): boolean {
  if (items.length === 0) return false;
  const next = orientation === "vertical" ? "ArrowDown" : "ArrowRight";
  const previous = orientation === "vertical" ? "ArrowUp" : "ArrowLeft";
  const at = items.indexOf(document.activeElement as HTMLElement);
  let to: number;
  if (event.key === next) to = at < 0 ? 0 : Math.min(items.length - 1, at + 1);
  else if (event.key === previous) to = at < 0 ? items.length - 1 : Math.max(0, at - 1);
  else if (event.key === "Home") to = 0;
  else if (event.key === "End") to = items.length - 1;
  else return false;
  event.preventDefault();
  items[to]!.focus();
  return true;
}

// The keys that open an item's own menu: the menu key and Shift+F10.
export function isMenuKey(event: { key: string; shiftKey: boolean }): boolean {
  return event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey);
}
