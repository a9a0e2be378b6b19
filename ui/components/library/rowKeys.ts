// The keyboard on the rows and cards of a list: each takes the focus; the arrow keys (and Home,
// End) go from one to the next, Enter opens or plays it, Space toggles its selection where a list
// has one, and the menu key or Shift+F10 opens its menu. Keys pressed on a control inside a row
// are that control's.
import type { KeyboardEvent } from "react";
import { isMenuKey } from "@/components/layers";
import { menuPointFor } from "./ContextMenu";

export interface RowKeyActions {
  activate(): void;
  menu?(at: { x: number; y: number }): void;
  toggle?(): void;
}

// The rows beside `row` in its list, in their order.
function rowsOf(row: HTMLElement): HTMLElement[] {
  const list = row.parentElement;
  if (!list) return [row];
  return Array.from(list.children).filter((el): el is HTMLElement => el instanceof HTMLElement && el.tabIndex >= 0 && el.hasAttribute("data-row"));
}

// How many cards stand side by side: those as high on the page as the first.
function columnsOf(rows: HTMLElement[]): number {
  const top = rows[0]?.offsetTop ?? 0;
  const same = rows.findIndex((r) => r.offsetTop !== top);
  return same <= 0 ? rows.length : same;
}

// A key the row takes is not passed on to the page (the player's own keys, such as Space).
export function onRowKey(e: KeyboardEvent<HTMLElement>, actions: RowKeyActions, layout: "list" | "grid" = "list") {
  const row = e.currentTarget;
  if (e.target !== row) return;
  const taken = () => {
    e.preventDefault();
    e.stopPropagation();
  };
  if (isMenuKey(e) && actions.menu) {
    taken();
    actions.menu(menuPointFor(row));
    return;
  }
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  if (e.key === "Enter") {
    taken();
    actions.activate();
    return;
  }
  if (e.key === " ") {
    taken();
    (actions.toggle ?? actions.activate)();
    return;
  }
  const rows = rowsOf(row);
  const at = rows.indexOf(row);
  const step = layout === "grid" ? columnsOf(rows) : 1;
  const moves: Record<string, number> = {
    ArrowDown: at + step,
    ArrowUp: at - step,
    Home: 0,
    End: rows.length - 1,
    ...(layout === "grid" ? { ArrowRight: at + 1, ArrowLeft: at - 1 } : {}),
  };
  const to = moves[e.key];
  if (to === undefined) return;
  taken();
  rows[Math.max(0, Math.min(rows.length - 1, to))]?.focus();
}

// The look every focusable row shares: a ring the keyboard sees, kept clear of the sticky header
// and the player bar when the focus scrolls it into view.
export const rowFocusLook = "outline-none focus-visible:ring-2 focus-visible:ring-white/70 scroll-mt-24 scroll-mb-36";
