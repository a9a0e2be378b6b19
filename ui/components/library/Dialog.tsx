"use client";
// A dialog above the page over a dimmed backdrop; a press on the backdrop itself closes it, and
// the page behind does not scroll while it is open.
import { useEffect, type ReactNode } from "react";
import { createPortal } from "react-dom";

export function Dialog({ label, onClose, children, className = "w-full max-w-sm" }: {
  label: string;
  onClose: () => void;
  children: ReactNode;
  className?: string;
}) {
  useEffect(() => {
    const before = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    return () => {
      document.body.style.overflow = before;
    };
  }, []);
  return createPortal(
    <div
      className="fixed inset-0 z-[9000] flex items-center justify-center bg-black/60 p-4 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div role="dialog" aria-modal="true" aria-label={label} className={`rounded-2xl border border-white/10 bg-neutral-950/95 p-5 shadow-2xl ${className}`}>
        {children}
      </div>
    </div>,
    document.body,
  );
}
