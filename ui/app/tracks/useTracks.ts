"use client";
import { usePlayer } from "@/components/player/PlayerProvider";
import { useRecentPlays } from "@/components/library/RecentStrip";
import { loadLibrary } from "@/lib/data/library";
import { useCachedQuery } from "@/lib/cache";

export function useTracks() {
  const query = useCachedQuery("tracks", loadLibrary);
  const recent = useRecentPlays(5);
  const player = usePlayer();
  return {
    tracks: query.data,
    failed: query.data === null && query.error !== null,
    recent,
    playRecent: (index: number) => player.playTracks([recent[index]], 0, "recent"),
  };
}
