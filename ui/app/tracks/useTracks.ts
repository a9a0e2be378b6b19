"use client";
import { usePlayer } from "@/components/player/PlayerProvider";
import { useRecentPlays } from "@/components/library/RecentStrip";
import { loadLibrary } from "@/lib/data/library";
import { useCachedQuery } from "@/lib/cache";

export function useTracks() {
  const tracks = useCachedQuery("tracks", loadLibrary);
  const recent = useRecentPlays(5);
  const player = usePlayer();
  return {
    tracks,
    recent,
    playRecent: (index: number) => player.playTracks([recent[index]], 0, "recent"),
  };
}
