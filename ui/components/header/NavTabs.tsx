"use client";
import { useLayoutEffect, useRef, useState } from "react";
import { AppLink } from "@/lib/router";
import type { Tab } from "./headerRoutes";
import { text } from "./text";

// The current tab's highlight slides to its place and width.
export default function NavTabs({ current }: { current: Tab }) {
  const links = useRef<Record<string, HTMLAnchorElement | null>>({});
  const [mark, setMark] = useState<{ left: number; width: number } | null>(null);

  useLayoutEffect(() => {
    const el = links.current[current];
    setMark(el ? { left: el.offsetLeft, width: el.offsetWidth } : null);
  }, [current]);

  return (
    <nav className="relative hidden shrink-0 items-center gap-0.5 sm:flex lg:gap-1">
      {mark && (
        <span
          aria-hidden
          className="absolute top-0 h-full rounded-full bg-white/10 transition-all duration-200 ease-out"
          style={{ left: mark.left, width: mark.width }}
        />
      )}
      {text.tabs.map((tab) => (
        <AppLink
          key={tab.key}
          href={tab.href}
          prefetch
          draggable={false}
          ref={(el) => {
            links.current[tab.key] = el;
          }}
          aria-current={tab.key === current ? "page" : undefined}
          className={`relative z-10 rounded-full px-2.5 py-1.5 text-sm transition lg:px-3 ${tab.key === current ? "text-white" : "text-white/70 hover:text-white"}`}
        >
          {tab.label}
        </AppLink>
      ))}
    </nav>
  );
}
