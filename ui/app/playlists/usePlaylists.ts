"use client";
import type { SupabaseClient, User } from "@supabase/supabase-js";
import { useCallback, useEffect, useState } from "react";
import type { SavedPlaylist } from "@/components/playlists/rules";
import { usePlayer } from "@/components/player/PlayerProvider";
import { getBackendClient } from "@/lib/backend";
import { useCachedQuery } from "@/lib/cache";
import { loadPlaylistQueue, loadPlaylists, type OwnPlaylistCard, type PlaylistsData, type SharedPlaylistCard } from "@/lib/data/playlists";
import { siteLink, useRouter } from "@/lib/router";
import { isSiteError, site } from "@/lib/site";
import { memoryOf, mergeLoaded, rememberChange, rememberCreated, rememberRemoved } from "./memory";
import { text } from "./text";
import { ask, tell, askText } from "@/components/ask";

interface Loaded extends PlaylistsData {
  userId: string;
}

async function load(client: SupabaseClient, user: User): Promise<Loaded> {
  return { userId: user.id, ...(await loadPlaylists(client, user)) };
}

export type AnyCard = (OwnPlaylistCard & { kind: "own" }) | (SharedPlaylistCard & { kind: "shared" });

export type Dialog =
  | { kind: "editor"; card?: OwnPlaylistCard }
  | { kind: "add"; id: string }
  | { kind: "share"; id: string; name: string }
  | { kind: "info"; card: SharedPlaylistCard };

export function usePlaylists() {
  const query = useCachedQuery("playlists", load);
  const router = useRouter();
  const { playTracks } = usePlayer();
  const [own, setOwn] = useState<OwnPlaylistCard[]>([]);
  const [shared, setShared] = useState<SharedPlaylistCard[]>([]);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const data = query.data;

  useEffect(() => {
    if (!data) return;
    const merged = mergeLoaded(memoryOf(data.userId), data);
    setOwn(merged.own);
    setShared(merged.shared);
  }, [data]);

  const memory = useCallback(() => (data ? memoryOf(data.userId) : null), [data]);

  const play = async (id: string) => {
    const queue = await loadPlaylistQueue(getBackendClient(), id);
    if (!queue.length) router.push(siteLink(`/playlists/${id}`));
    else playTracks(queue, 0, "playlist");
  };

  const toggleProfile = async (card: OwnPlaylistCard) => {
    const next = !card.show_on_profile;
    const set = (value: boolean) => setOwn((cards) => cards.map((c) => (c.id === card.id ? { ...c, show_on_profile: value } : c)));
    set(next);
    try {
      const answer = await site.showPlaylistOnProfile(card.id, next);
      if (answer.others_cleared) setOwn((cards) => cards.map((c) => (c.id === card.id ? c : { ...c, show_on_profile: false })));
    } catch {
      set(card.show_on_profile);
    }
  };

  const remove = async (card: AnyCard) => {
    if (!(await ask(card.kind === "own" ? text.confirmDelete(card.name) : text.confirmLeave(card.name), { danger: true, confirmLabel: card.kind === "own" ? askText.delete : askText.remove }))) return;
    try {
      await site.deletePlaylist(card.id);
    } catch (err) {
      void tell(isSiteError(err, 0) ? text.removeOffline : (isSiteError(err) && err.serverMessage) || text.removeFailed);
      return;
    }
    const m = memory();
    if (m) rememberRemoved(m, card.id);
    setOwn((cards) => cards.filter((c) => c.id !== card.id));
    setShared((cards) => cards.filter((c) => c.id !== card.id));
    router.refresh();
  };

  const saved = (playlist: SavedPlaylist, edited: OwnPlaylistCard | undefined) => {
    const m = memory();
    if (!edited) {
      const card: OwnPlaylistCard = {
        id: playlist.id,
        name: playlist.name,
        created_at: playlist.created_at ?? new Date().toISOString(),
        cover_art_path: playlist.cover_art_path,
        is_public: false,
        show_on_profile: false,
        track_count: 0,
      };
      if (m) rememberCreated(m, card);
      setOwn((cards) => [card, ...cards.filter((c) => c.id !== card.id)]);
    } else {
      const change = { name: playlist.name, cover_art_path: playlist.cover_art_path };
      if (m) rememberChange(m, playlist.id, change);
      setOwn((cards) => cards.map((c) => (c.id === playlist.id ? { ...c, ...change } : c)));
    }
    router.refresh();
  };

  return {
    loaded: data !== null,
    error: query.error,
    own,
    shared,
    dialog,
    setDialog,
    play: (id: string) => void play(id),
    toggleProfile: (card: OwnPlaylistCard) => void toggleProfile(card),
    remove: (card: AnyCard) => void remove(card),
    saved,
    refresh: () => router.refresh(),
  };
}
