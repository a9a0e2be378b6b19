"use client";
// A dialog above the page over a dimmed backdrop; a press on the backdrop itself closes it, and
// the page behind does not scroll while it is open. It holds the keyboard while it is open (see
// layers.ts). The backdrop hides the page: the engine here draws no blur behind a layer.
import { useEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useLayer } from "@/components/layers";

export const backdropLook = "fixed inset-0 flex items-center justify-center bg-black/80 p-4";
export const panelLook = "rounded-2xl border border-white/10 bg-neutral-950 shadow-2xl";

export function useNoPageScroll() {
  useEffect(() => {
    const before = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    return () => {
      document.body.style.overflow = before;
    };
  }, []);
}

export function Dialog({ label, onClose, children, className = "w-full max-w-sm", layer = "z-[9000]", role = "dialog" }: {
  label: string;
  onClose: () => void;
  children: ReactNode;
  className?: string;
  layer?: string;
  role?: "dialog" | "alertdialog";
}) {
  const panel = useRef<HTMLDivElement>(null);
  useNoPageScroll();
  useLayer(panel, onClose);
  return createPortal(
    <div
      className={`${backdropLook} ${layer}`}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      {/* Keys pressed in the dialog are its own: the page behind (the player's Space and arrows,
          the shortcuts) does not take them. */}
      <div
        ref={panel}
        role={role}
        aria-modal="true"
        aria-label={label}
        onKeyDown={(e) => e.stopPropagation()}
        className={`${panelLook} max-h-[calc(100vh-2rem)] overflow-y-auto p-5 ${className}`}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}
