"use client";
import { useEffect, useRef, useState } from "react";
import { usePlayer } from "@/components/player/PlayerProvider";
import { queueEntry } from "@/components/library/queue";
import { isNetworkFailure, isOffline } from "@/lib/data/connection";
import { searchKept } from "@/lib/data/localSearch";
import { site, type SearchAnswer, type SearchTrack } from "@/lib/site";
import { text } from "./text";

export const debounceMs = 280;

export function personName(p: { display_name: string | null; username: string | null }): string {
  return p.display_name || p.username || text.unknownPerson;
}

export function hasResults(answer: SearchAnswer): boolean {
  return (answer.tracks?.length ?? 0) + (answer.playlists?.length ?? 0) + (answer.profiles?.length ?? 0) > 0;
}

export function useSearch() {
  const player = usePlayer();
  const [query, setQueryText] = useState("");
  const [answer, setAnswer] = useState<SearchAnswer | null>(null);
  const [searching, setSearching] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  // Each change of text is a new request number; only the latest one's answer is shown.
  const latest = useRef(0);

  useEffect(() => () => clearTimeout(timer.current), []);

  const setQuery = (value: string) => {
    setQueryText(value);
    clearTimeout(timer.current);
    const asked = ++latest.current;
    const trimmed = value.trim();
    if (!trimmed) {
      setAnswer(null);
      setSearching(false);
      return;
    }
    setSearching(true);
    timer.current = setTimeout(() => {
      // Without a connection the search runs over the library kept on this computer.
      const search = isOffline() ? searchKept(trimmed) : site.search(trimmed).catch((reason: unknown) => (isNetworkFailure(reason) ? searchKept(trimmed) : Promise.reject(reason)));
      search.then(
        (found) => {
          if (asked !== latest.current) return;
          setAnswer(found);
          setSearching(false);
        },
        () => asked === latest.current && setSearching(false),
      );
    }, debounceMs);
  };

  return {
    query,
    setQuery,
    answer,
    searching,
    play: (track: SearchTrack) => player.playTracks([queueEntry(track)], 0),
  };
}
