"use client";
import type { SupabaseClient, User } from "@supabase/supabase-js";
import { useEffect, useRef, useState } from "react";
import { usePlayer } from "@/components/player/PlayerProvider";
import { getBackendClient } from "@/lib/backend";
import { useCachedQuery } from "@/lib/cache";
import { loadDescription, loadPlaylistPage, type PlaylistItem, type PlaylistPage, type PlaylistTrack } from "@/lib/data/playlists";
import { siteLink, useRouter } from "@/lib/router";
import { saveSharedTrack } from "@/lib/saveSharedTrack";
import { isSiteError, site } from "@/lib/site";
import { webPlayablePath } from "@/lib/trackFacts";
import { uploadSharedCopy } from "@/lib/upload/sharedCopy";
import { watchPlaylist } from "./realtime";
import { coverRefusal, firstRowOf, moveItem, queueOf } from "./rules";
import { text } from "./text";
import { ask, askText } from "@/components/ask";
import { downloadTrack } from "@/components/library/downloadTrack";

export function usePlaylistQuery(id: string | null) {
  // Wrapped, so that a missing playlist (null) is told apart from data not known yet.
  return useCachedQuery("playlist", async (client: SupabaseClient, user: User) => ({ page: await loadPlaylistPage(client, user, id) }), [id]);
}

const serverText = (err: unknown, fallback: string) => (isSiteError(err) && err.serverMessage) || fallback;

// The state of one open playlist; the page creates it afresh for every playlist id.
export function usePlaylistView(page: PlaylistPage) {
  const id = page.playlist.id;
  const router = useRouter();
  const { playTracks, showNotice } = usePlayer();
  const [items, setItems] = useState<PlaylistItem[]>(page.items);
  const [selected, setSelected] = useState<number | null>(null);
  const [dragged, setDragged] = useState<number | null>(null);
  const [over, setOver] = useState<number | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [saving, setSaving] = useState<string | null>(null);
  const [saved, setSaved] = useState<Set<string>>(new Set());
  const [name, setName] = useState(page.playlist.name);
  const [draft, setDraft] = useState(page.playlist.name);
  const [renaming, setRenaming] = useState(false);
  const [renameBusy, setRenameBusy] = useState(false);
  const [description, setDescription] = useState<string | null>(null);
  const [cover, setCover] = useState<string | null>(page.playlist.cover_art_path);
  const [coverError, setCoverError] = useState<string | null>(null);
  const [uploading, setUploading] = useState(false);
  const [removingCover, setRemovingCover] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const lastName = useRef(page.playlist.name);

  useEffect(() => {
    setItems(page.items);
    lastName.current = page.playlist.name;
  }, [page]);

  useEffect(() => {
    let live = true;
    void loadDescription(getBackendClient(), id).then((d) => live && setDescription(d));
    const stop = watchPlaylist(getBackendClient(), id, () => router.refresh());
    return () => {
      live = false;
      stop();
    };
    // The view lives as long as the id.
  }, [id]);

  const play = (index: number) => playTracks(queueOf(items), index, "playlist");
  const dropTrack = (trackId: string) => setItems((list) => list.filter((i) => i.track_id !== trackId));

  const rename = async () => {
    const trimmed = draft.trim();
    if (!trimmed || renameBusy) return;
    setRenameBusy(true);
    setError(null);
    try {
      await site.renamePlaylist(id, trimmed);
      setName(trimmed);
      setDraft(trimmed);
      setRenaming(false);
    } catch (err) {
      setError(serverText(err, text.renameFailed));
    } finally {
      setRenameBusy(false);
    }
  };

  const cancelRename = () => {
    setRenaming(false);
    setDraft(lastName.current);
  };

  const changeCover = async (file: File) => {
    const refusal = coverRefusal(file);
    if (refusal) {
      setCoverError(refusal);
      return;
    }
    setCoverError(null);
    setUploading(true);
    try {
      const answer = await site.uploadPlaylistCover(id, file);
      setCover(answer.cover_art_path ?? null);
    } catch (err) {
      setCoverError(serverText(err, text.uploadFailed));
    } finally {
      setUploading(false);
    }
  };

  const removeCover = async () => {
    if (!(await ask(text.confirmRemoveCover, { danger: true, confirmLabel: askText.remove }))) return;
    setRemovingCover(true);
    try {
      await site.deletePlaylistCover(id);
      setCover(null);
    } catch {
      // The cover stays as it is shown.
    } finally {
      setRemovingCover(false);
    }
  };

  const drop = (to: number) => {
    const from = dragged;
    setDragged(null);
    setOver(null);
    if (from === null || from === to) return;
    const moved = items[from];
    if (!moved) return;
    const next = moveItem(items, from, to, selected);
    setItems(next.items);
    setSelected(next.selected);
    // A refused move leaves the stored order, which the reload then shows.
    site.movePlaylistTrack(id, moved.track_id, to).catch(() => router.refresh());
  };

  const removeFromPlaylist = async (trackId: string) => {
    setError(null);
    try {
      await site.removePlaylistTrack(id, trackId);
      dropTrack(trackId);
    } catch (err) {
      setError(serverText(err, text.removeFailed));
    }
  };

  const deleteTrack = async (track: PlaylistTrack) => {
    if (!(await ask(text.confirmDeleteTrack(track.title || text.untitled), { danger: true, confirmLabel: askText.delete }))) return;
    setDeleting(track.id);
    setError(null);
    try {
      await site.deleteTrack(track.id);
      dropTrack(track.id);
      router.refresh();
    } catch (err) {
      setError(serverText(err, text.deleteFailed));
    } finally {
      setDeleting(null);
    }
  };

  const saveToLibrary = async (track: PlaylistTrack) => {
    setSaving(track.id);
    try {
      if (!webPlayablePath(track)) {
        showNotice(text.savingEncrypted);
        await saveSharedTrack(track, uploadSharedCopy);
        setSaved((s) => new Set(s).add(track.id));
        showNotice(text.savedEncrypted);
        return;
      }
      await site.savePlaylistTrackToLibrary(id, track.id);
      setSaved((s) => new Set(s).add(track.id));
    } catch (err) {
      showNotice(serverText(err, text.saveFailed));
    } finally {
      setSaving(null);
    }
  };

  const download = async (track: PlaylistTrack) => {
    if (!(await downloadTrack(track).catch(() => false))) showNotice(text.downloadFailed);
  };

  return {
    items, selected, setSelected, dragged, setDragged, over, setOver, drop, deleting, saving, saved,
    name, draft, setDraft, renaming, setRenaming, renameBusy, rename, cancelRename,
    description, cover, coverError, uploading, removingCover, changeCover, removeCover, error,
    play, playTrack: (trackId: string) => play(firstRowOf(items, trackId)),
    removeFromPlaylist, deleteTrack, saveToLibrary, download,
    openTrack: (trackId: string) => router.push(siteLink(`/tracks/${trackId}`)),
    refresh: () => router.refresh(),
  };
}

export type PlaylistView = ReturnType<typeof usePlaylistView>;
