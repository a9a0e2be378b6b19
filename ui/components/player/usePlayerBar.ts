"use client";
// The bar's own state: which panel is open, the layout, its measured height, the keyboard
// shortcuts and the covers of the neighbouring entries.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { controlOwnsKey } from "@/components/layout/shortcuts";
import type { Player } from "./PlayerProvider";

export type Shortcut = "toggle" | "back" | "forward" | "mute" | "repeat";

// Which shortcut a key press means; none where the focused control answers the key itself, or
// with Cmd or Ctrl on the arrows.
export function shortcutFor(code: string, withModifier: boolean, target: EventTarget | null, key = ""): Shortcut | null {
  const el = target as HTMLElement | null;
  if (el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA")) return null;
  if (controlOwnsKey(target, { key, code, ctrlKey: withModifier, metaKey: false })) return null;
  switch (code) {
    case "Space":
      return "toggle";
    case "ArrowLeft":
      return withModifier ? null : "back";
    case "ArrowRight":
      return withModifier ? null : "forward";
    case "KeyM":
      return "mute";
    case "KeyR":
      return "repeat";
    default:
      return null;
  }
}

export function useMediaQuery(query: string): boolean {
  const [matches, setMatches] = useState(() => typeof window !== "undefined" && !!window.matchMedia?.(query).matches);
  useEffect(() => {
    const list = window.matchMedia?.(query);
    if (!list) return;
    const update = () => setMatches(list.matches);
    update();
    list.addEventListener?.("change", update);
    return () => list.removeEventListener?.("change", update);
  }, [query]);
  return matches;
}

const preloaded = new Set<string>();

export function usePlayerBar(player: Player) {
  const [sleepOpen, setSleepOpen] = useState(false);
  const [queueOpen, setQueueOpen] = useState(false);
  const [fullOpen, setFullOpen] = useState(false);
  const [shareTarget, setShareTarget] = useState<{ id: string; title: string } | null>(null);
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const [height, setHeight] = useState(64);
  const barRef = useRef<HTMLDivElement>(null);
  const wide = useMediaQuery("(min-width: 1024px)");
  const { queue, currentIndex, currentSignedUrl } = player;
  const track = currentIndex === null ? null : (queue[currentIndex] ?? null);

  // The failure belongs to one URL: a new URL tries the waveform again.
  const waveformFailed = failedUrl !== null && failedUrl === currentSignedUrl;

  const measuring = queueOpen || player.notice !== null;
  useLayoutEffect(() => {
    const el = barRef.current;
    if (!measuring || !el) return;
    setHeight(el.offsetHeight || 64);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setHeight(el.offsetHeight || 64));
    observer.observe(el);
    return () => observer.disconnect();
  }, [measuring, track]);

  const latest = useRef(player);
  latest.current = player;
  const hasTrack = track !== null;
  useEffect(() => {
    if (!hasTrack) return;
    const onKey = (e: KeyboardEvent) => {
      // A control that took the key (a slider's arrows) has it alone.
      if (e.defaultPrevented) return;
      const p = latest.current;
      const action = shortcutFor(e.code, e.metaKey || e.ctrlKey, e.target, e.key);
      if (!action) return;
      e.preventDefault();
      const audio = p.audioRef.current;
      const time = audio?.currentTime ?? 0;
      if (action === "toggle") p.togglePlay();
      else if (action === "back") p.seek(Math.max(0, time - 10));
      else if (action === "forward") p.seek(Math.min(p.duration, time + 10));
      else if (action === "mute") p.toggleMute();
      else p.toggleRepeat();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [hasTrack]);

  useEffect(() => {
    if (currentIndex === null) return;
    for (const t of [queue[currentIndex + 1], queue[currentIndex - 1]]) {
      const url = t?.cover_art_url;
      if (!url || preloaded.has(url)) continue;
      preloaded.add(url);
      new Image().src = url;
    }
  }, [queue, currentIndex]);

  return {
    track,
    wide,
    barRef,
    height,
    sleepOpen,
    setSleepOpen,
    queueOpen,
    toggleQueue: () => setQueueOpen((o) => !o),
    fullOpen,
    setFullOpen,
    shareTarget,
    setShareTarget,
    waveformFailed,
    failWaveform: () => setFailedUrl(currentSignedUrl),
  };
}
