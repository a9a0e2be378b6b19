"use client";
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { placeMenu, usableBottom, type Placement } from "@/lib/menuPlacement";

interface Props {
  x: number;
  y: number;
  minWidth?: number;
  children: ReactNode;
}

// A menu panel at a pointer position (a component, despite its name), measured unseen first (still
// able to take the focus) and then placed. Its background hides what is
// behind it: the engine here draws no blur behind a layer.
export function useMenuPosition({ x, y, minWidth = 180, children }: Props) {
  const panel = useRef<HTMLDivElement>(null);
  const [placed, setPlaced] = useState<Placement | null>(null);

  useLayoutEffect(() => {
    const el = panel.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    const W = window.innerWidth;
    const H = window.innerHeight;
    setPlaced(placeMenu(x, y, width, height, W, H, usableBottom(W, H)));
  }, [x, y]);

  const style = placed
    ? { left: placed.left, top: placed.top, maxHeight: placed.maxHeight, minWidth }
    : { left: x, top: y, maxHeight: `calc(100vh - 16px)`, minWidth, opacity: 0 };

  return createPortal(
    <div
      ref={panel}
      onMouseDown={(e) => e.stopPropagation()}
      style={style}
      className="fixed z-[9999] overflow-y-auto rounded-xl border border-white/15 bg-neutral-900 py-1 shadow-2xl shadow-black/60"
    >
      {children}
    </div>,
    document.body,
  );
}

export default useMenuPosition;
