"use client";
// The entries the player started last, read once per visit.
import { useState } from "react";
import CoverPlaceholder from "@/components/CoverPlaceholder";
import { readRecentPlayed, type QueueTrack } from "@/components/player/PlayerProvider";
import { PlayGlyph } from "./icons";

export function useRecentPlays(count: number): QueueTrack[] {
  const [recent] = useState(() => {
    try {
      return readRecentPlayed().slice(0, count);
    } catch {
      return [];
    }
  });
  return recent;
}

export function RecentCard({ entry, size, onPlay }: { entry: QueueTrack; size: number; onPlay: () => void }) {
  return (
    <button type="button" onClick={onPlay} className="group shrink-0 text-left" style={{ width: size }}>
      <span className="relative block overflow-hidden rounded-lg" style={{ width: size, height: size }}>
        {entry.cover_art_url ? <img src={entry.cover_art_url} alt="" className="h-full w-full object-cover" /> : <CoverPlaceholder />}
        <span className="absolute inset-0 flex items-center justify-center bg-black/40 text-white opacity-0 transition-opacity group-hover:opacity-100">
          <PlayGlyph className="h-5 w-5" />
        </span>
      </span>
      <span className="mt-1.5 block truncate text-xs font-medium text-white/90">{entry.title || "Untitled"}</span>
      <span className="block truncate text-[11px] text-white/50">{entry.artist || "Unknown"}</span>
    </button>
  );
}
