// The keyboard shortcuts of every page, as the help lists them and the handler reads them.
export type ShortcutAction = "next" | "previous" | "volumeUp" | "volumeDown" | "search" | "help" | "quit";

export interface Shortcut {
  action: ShortcutAction;
  keys: string;
  what: string;
}

export const shortcuts: readonly Shortcut[] = [
  { action: "next", keys: "Ctrl+→", what: "Next track" },
  { action: "previous", keys: "Ctrl+←", what: "Previous track" },
  { action: "volumeUp", keys: "Ctrl+↑", what: "Volume up" },
  { action: "volumeDown", keys: "Ctrl+↓", what: "Volume down" },
  { action: "search", keys: "Ctrl+F", what: "Search" },
  { action: "help", keys: "? or Ctrl+?", what: "Keyboard shortcuts" },
  { action: "quit", keys: "Ctrl+Q", what: "Quit Velmor" },
];

// Keys that work in lists and menus, listed in the help with the shortcuts.
export const listKeys: readonly { keys: string; what: string }[] = [
  { keys: "Tab / Shift+Tab", what: "Move between controls and lists" },
  { keys: "↑ ↓ ← →", what: "Move within a list or menu" },
  { keys: "Enter", what: "Play the focused track, open the focused item" },
  { keys: "Shift+F10 or the menu key", what: "Open the focused item's menu" },
  { keys: "Escape", what: "Close a menu or dialog" },
];

export const shortcutText = { title: "Keyboard shortcuts", close: "Close", lists: "In lists and menus" } as const;

export const volumeStep = 0.1;

interface KeyFacts {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// The shortcut a key press means, or null. `editing`: the focus is in a text field, where plain
// keys and Ctrl+arrows are the field's own. Quit is the window's own accelerator, listed only.
export function shortcutFor(e: KeyFacts, editing: boolean): ShortcutAction | null {
  if (e.altKey || e.metaKey) return null;
  const ctrl = e.ctrlKey;
  if (ctrl && (e.key === "f" || e.key === "F") && !e.shiftKey) return "search";
  if (ctrl && (e.key === "?" || (e.key === "/" && e.shiftKey))) return "help";
  if (editing) return null;
  if (!ctrl && e.key === "?") return "help";
  if (!ctrl || e.shiftKey) return null;
  switch (e.key) {
    case "ArrowRight":
      return "next";
    case "ArrowLeft":
      return "previous";
    case "ArrowUp":
      return "volumeUp";
    case "ArrowDown":
      return "volumeDown";
    default:
      return null;
  }
}

export function isEditing(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target.closest('[contenteditable]:not([contenteditable="false"])')) return true;
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) return !["checkbox", "radio", "range", "button", "submit"].includes(target.type);
  return false;
}

// Roles whose element answers Space and Enter itself, and those that answer the plain arrows
// (Home, End and the page keys too). A list's rows say so by taking the keys they answer.
const pressRoles = new Set(["button", "link", "checkbox", "switch", "radio", "tab", "menuitem", "menuitemradio", "menuitemcheckbox", "option", "treeitem"]);
const arrowRoles = new Set([
  "slider",
  "spinbutton",
  "scrollbar",
  "listbox",
  "option",
  "menu",
  "menubar",
  "menuitem",
  "menuitemradio",
  "menuitemcheckbox",
  "radiogroup",
  "radio",
  "tablist",
  "tab",
]);
const arrowKeys = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End", "PageUp", "PageDown"]);

// Whether the focused element answers this key itself, so that a shortcut must not answer it as
// well: a text field every key, a button or link Space and Enter, a slider or list the arrows.
// With Ctrl the arrows stay a list's shortcuts; a native slider or drop-down still takes them.
export function controlOwnsKey(target: EventTarget | null, e: { key: string; code?: string; ctrlKey: boolean; metaKey: boolean }): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (isEditing(target)) return true;
  const tag = target.tagName;
  const role = target.getAttribute("role");
  const type = target instanceof HTMLInputElement ? target.type : "";
  if (e.key === " " || e.code === "Space" || e.key === "Enter") {
    if (tag === "BUTTON" || tag === "SELECT" || tag === "SUMMARY" || tag === "INPUT") return true;
    if (tag === "A" && target.hasAttribute("href")) return true;
    return role !== null && pressRoles.has(role);
  }
  if (!arrowKeys.has(e.key) && !arrowKeys.has(e.code ?? "")) return false;
  if (tag === "SELECT" || type === "range") return true;
  return !e.ctrlKey && !e.metaKey && role !== null && arrowRoles.has(role);
}
