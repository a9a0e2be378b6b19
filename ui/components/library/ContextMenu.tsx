"use client";
// A context menu at the pointer: it closes on any press outside it and on any scroll, and its
// entries act on mouse press.
import { useEffect, type ReactNode } from "react";
import { useMenuPosition as MenuPanel } from "@/components/MenuPanel";

export function ContextMenu({ x, y, title, minWidth = 180, onClose, children }: {
  x: number;
  y: number;
  title: string;
  minWidth?: number;
  onClose: () => void;
  children: ReactNode;
}) {
  useEffect(() => {
    document.addEventListener("mousedown", onClose);
    window.addEventListener("scroll", onClose, true);
    return () => {
      document.removeEventListener("mousedown", onClose);
      window.removeEventListener("scroll", onClose, true);
    };
  }, [onClose]);
  return (
    <MenuPanel x={x} y={y} minWidth={minWidth}>
      <div role="menu" aria-label={title}>
        <p className="truncate px-3 pb-1.5 pt-1 text-xs font-medium text-white/50">{title}</p>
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
      onMouseDown={(e) => {
        if (e.button !== 0 || disabled) return;
        e.preventDefault();
        onPress?.();
      }}
      className={`block w-full px-3 py-1.5 text-left text-sm ${
        disabled ? "cursor-default text-white/30" : danger ? "text-red-400 hover:bg-white/10" : "text-white/90 hover:bg-white/10"
      }`}
    >
      {children}
    </button>
  );
}

export function MenuDivider() {
  return <div role="separator" className="my-1 h-px bg-white/10" />;
}
