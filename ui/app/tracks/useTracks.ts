"use client";
import { useEffect, useRef, useState } from "react";
import type { SupabaseClient, User } from "@supabase/supabase-js";
import { usePlayer } from "@/components/player/PlayerProvider";
import { useRecentPlays } from "@/components/library/RecentStrip";
import { loadLibrary, type FirstTracks } from "@/lib/data/library";
import { useCachedQuery } from "@/lib/cache";
import { markFirstDrawn } from "@/lib/firstDrawn";

export function useTracks() {
  // A long library shows its newest tracks while the rest arrives; once rows are shown (from the
  // cache), a reload reads only the whole list.
  const [first, setFirst] = useState<FirstTracks | null>(null);
  const shown = useRef(false);
  const query = useCachedQuery("tracks", (client: SupabaseClient, user: User, held: () => FirstTracks["tracks"] | null) =>
    loadLibrary(client, user, shown.current ? undefined : setFirst, held),
  );
  const tracks = query.data ?? first?.tracks ?? null;
  shown.current = tracks !== null;
  const drawn = (tracks?.length ?? 0) > 0;
  useEffect(() => {
    if (drawn) markFirstDrawn("velmor:track-rows");
  }, [drawn]);
  const recent = useRecentPlays(5);
  const player = usePlayer();
  return {
    tracks,
    total: query.data?.length ?? first?.total ?? 0,
    complete: query.data !== null,
    failed: query.data === null && query.error !== null,
    recent,
    playRecent: (index: number) => player.playTracks([recent[index]], 0, "recent"),
  };
}
