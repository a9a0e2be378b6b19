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
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) return !["checkbox", "radio", "range", "button", "submit"].includes(target.type);
  return false;
}
