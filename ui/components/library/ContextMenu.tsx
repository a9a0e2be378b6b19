"use client";
// A context menu at the pointer (or at the item it was opened from with the keyboard): it closes on
// any press outside it, on any scroll and on Escape, and gives the focus back as it closes. Its
// entries act on mouse press, and on Enter or Space; the arrow keys walk them.
import { useRef, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import { moveFocus, useCloseOnOutside, useLayer } from "@/components/layers";
import { useMenuPosition as MenuPanel } from "@/components/MenuPanel";

const itemSelector = "[role=menuitem]:not([disabled]):not([aria-disabled=true])";

// Where a menu opened from the keyboard stands: at the lower left of the focused item.
export function menuPointFor(element: Element): { x: number; y: number } {
  const box = element.getBoundingClientRect();
  return { x: box.left + Math.min(24, box.width / 2), y: box.top + Math.min(box.height, 40) };
}

export function ContextMenu({ x, y, title, minWidth = 180, onClose, children }: {
  x: number;
  y: number;
  title: string;
  minWidth?: number;
  onClose: () => void;
  children: ReactNode;
}) {
  const menu = useRef<HTMLDivElement>(null);
  useLayer(menu, onClose);
  useCloseOnOutside(onClose);
  // Keys pressed in the menu are the menu's, not the page's (the player's Space and arrows).
  const onKeyDown = (e: ReactKeyboardEvent) => {
    e.stopPropagation();
    const items = Array.from(menu.current?.querySelectorAll<HTMLElement>(itemSelector) ?? []);
    if (moveFocus(e, items)) return;
    // Tab leaves a menu as a press outside it does.
    if (e.key === "Tab") {
      e.preventDefault();
      onClose();
    }
  };
  return (
    <MenuPanel x={x} y={y} minWidth={minWidth}>
      <div ref={menu} role="menu" aria-label={title} onKeyDown={onKeyDown}>
        <p className="truncate px-3 pb-1.5 pt-1 text-xs font-medium text-white/60" aria-hidden="true">{title}</p>
        {children}
      </div>
    </MenuPanel>
  );
}

export function MenuItem({ onPress, danger = false, disabled = false, children }: {
  onPress?: () => void;
  danger?: boolean;
  disabled?: boolean;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      tabIndex={-1}
      onMouseDown={(e) => {
        if (e.button !== 0 || disabled) return;
        e.preventDefault();
        onPress?.();
      }}
      // A click without a press is the keyboard's (Enter or Space on the focused entry).
      onClick={(e) => {
        if (e.detail === 0 && !disabled) onPress?.();
      }}
      className={`block w-full px-3 py-1.5 text-left text-sm outline-none focus:bg-white/15 ${
        disabled ? "cursor-default text-white/50" : danger ? "text-red-400 hover:bg-white/10" : "text-white/90 hover:bg-white/10"
      }`}
    >
      {children}
    </button>
  );
}

export function MenuDivider() {
  return <div role="separator" className="my-1 h-px bg-white/10" />;
}
