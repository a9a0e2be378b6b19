"use client";
import { useLayoutEffect, useRef, type ReactNode } from "react";
import { usePathname } from "@/lib/router";

// Fades the page in after every route change but the first.
export default function PageFade({ children }: { children: ReactNode }) {
  return <FadeOn path={usePathname()}>{children}</FadeOn>;
}

// The same for a route whose path alone tells it (no query names what it shows): it reads no
// query, so the static export can draw it.
export function FadeOn({ path, children }: { path: string; children: ReactNode }) {
  const block = useRef<HTMLDivElement>(null);
  const first = useRef(true);

  useLayoutEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const el = block.current;
    if (!el) return;
    el.style.transition = "none";
    el.style.opacity = "0";
    const frame = requestAnimationFrame(() => {
      el.style.transition = "opacity 160ms ease";
      el.style.opacity = "1";
    });
    return () => cancelAnimationFrame(frame);
  }, [path]);

  return <div ref={block}>{children}</div>;
}
