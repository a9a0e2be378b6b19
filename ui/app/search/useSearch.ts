"use client";
import { useEffect, useRef, useState } from "react";
import { usePlayer } from "@/components/player/PlayerProvider";
import { queueEntry } from "@/components/library/queue";
import { isNetworkFailure, isOffline } from "@/lib/data/connection";
import { matches, searchKept } from "@/lib/data/localSearch";
import { getSharedWithMe } from "@/lib/sharing/trackLinks";
import { site, type SearchAnswer, type SearchTrack } from "@/lib/site";
import { text } from "./text";

export const debounceMs = 280;

export function personName(p: { display_name: string | null; username: string | null }): string {
  return p.display_name || p.username || text.unknownPerson;
}

export function hasResults(answer: SearchAnswer): boolean {
  return (answer.tracks?.length ?? 0) + (answer.playlists?.length ?? 0) + (answer.profiles?.length ?? 0) > 0;
}

interface SharedRow {
  track?: Partial<SearchTrack> & { id?: string; album?: string | null };
}

// The tracks shared with the user whose words hold the query, after the site's own matches: the
// search covers what the library shows, and the site searches only the user's own tracks.
export function withShared(answer: SearchAnswer, shared: readonly unknown[], query: string): SearchAnswer {
  const seen = new Set((answer.tracks ?? []).map((t) => t.id));
  const extra: SearchTrack[] = [];
  for (const row of shared as SharedRow[]) {
    const t = row?.track;
    if (!t?.id || seen.has(t.id) || !matches(query, [t.title, t.artist, t.album])) continue;
    seen.add(t.id);
    extra.push({
      id: t.id,
      title: t.title ?? "",
      artist: t.artist ?? null,
      duration: t.duration ?? null,
      format: t.format ?? null,
      cover_art_path: t.cover_art_path ?? null,
      storage_path: t.storage_path ?? "",
      encryption_version: t.encryption_version ?? null,
      web_storage_path: t.web_storage_path ?? null,
    });
  }
  return extra.length ? { ...answer, tracks: [...(answer.tracks ?? []), ...extra] } : answer;
}

export function useSearch() {
  const player = usePlayer();
  const [query, setQueryText] = useState("");
  const [answer, setAnswer] = useState<SearchAnswer | null>(null);
  const [searching, setSearching] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  // Each change of text is a new request number; only the latest one's answer is shown.
  const latest = useRef(0);
  // The shared tracks are read once a visit, at the first search.
  const shared = useRef<Promise<unknown[]> | null>(null);
  const sharedTracks = () => (shared.current ??= getSharedWithMe().catch(() => []));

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
      const own = isOffline() ? searchKept(trimmed) : site.search(trimmed).catch((reason: unknown) => (isNetworkFailure(reason) ? searchKept(trimmed) : Promise.reject(reason)));
      const search = Promise.all([own, isOffline() ? Promise.resolve([]) : sharedTracks()]).then(([found, rows]) => withShared(found, rows, trimmed));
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
