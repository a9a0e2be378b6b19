"use client";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { saveSharedTrack } from "@/lib/saveSharedTrack";
import { uploadSharedCopy } from "@/lib/upload/sharedCopy";
import { Dialog } from "./Dialog";
import { CheckGlyph, Spinner } from "./icons";
import { isSiteError, site } from "@/lib/site";

export interface PlaylistChoice {
  id: string;
  name: string;
}

export const popoverText = {
  heading: "Add to playlist",
  untitled: "Untitled",
  copying: "Making your own encrypted copy…",
  loading: "Loading…",
  none: "No playlists yet.",
  unreadable: "Couldn't load your playlists. Check your connection and try again.",
  newPlaylist: "New playlist",
  namePlaceholder: "New playlist name",
  create: "Create",
  creating: "…",
};

export const closeDelayMs = 800;

// Whether the playlist holds the track afterwards: 409 means it already did.
export async function addToPlaylist(playlistId: string, add: { track_id: string } | { track_id: string; source_playlist_id: string }): Promise<boolean> {
  try {
    await site.addPlaylistTracks(playlistId, add);
    return true;
  } catch (failure) {
    return isSiteError(failure, 409);
  }
}

export default function AddToPlaylistPopover({ trackId, trackTitle, sourcePlaylistId, encryptedSource, onClose }: {
  trackId: string;
  trackTitle: string;
  sourcePlaylistId?: string;
  encryptedSource?: Parameters<typeof saveSharedTrack>[0];
  onClose: () => void;
}) {
  const [playlists, setPlaylists] = useState<PlaylistChoice[]>([]);
  const [loading, setLoading] = useState(true);
  const [unreadable, setUnreadable] = useState(false);
  const [addingTo, setAddingTo] = useState<string | null>(null);
  const [addedTo, setAddedTo] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const [name, setName] = useState("");
  const [creating, setCreating] = useState(false);
  const mounted = useRef(true);
  const closing = useRef<ReturnType<typeof setTimeout>>();

  useEffect(() => {
    mounted.current = true;
    site.listPlaylists().then(
      (answer) => {
        if (!mounted.current) return;
        setPlaylists(answer.playlists ?? []);
        setLoading(false);
      },
      () => mounted.current && setUnreadable(true),
    );
    return () => {
      mounted.current = false;
      clearTimeout(closing.current);
    };
  }, []);

  const add = async (playlistId: string) => {
    setAddingTo(playlistId);
    setError(null);
    let body: { track_id: string } | { track_id: string; source_playlist_id: string } = sourcePlaylistId
      ? { track_id: trackId, source_playlist_id: sourcePlaylistId }
      : { track_id: trackId };
    if (encryptedSource) {
      try {
        body = { track_id: await saveSharedTrack(encryptedSource, uploadSharedCopy) };
      } catch (e) {
        if (!mounted.current) return;
        setAddingTo(null);
        setError(e instanceof Error ? e.message : String(e));
        return;
      }
    }
    const added = await addToPlaylist(playlistId, body);
    if (!mounted.current) return;
    setAddingTo(null);
    if (!added) return;
    setAddedTo(playlistId);
    closing.current = setTimeout(onClose, closeDelayMs);
  };

  const create = async (e: FormEvent) => {
    e.preventDefault();
    const trimmed = name.trim();
    if (!trimmed) return;
    setCreating(true);
    let made: { id: string; name?: string } | undefined;
    try {
      made = (await site.createPlaylist(trimmed)).playlist;
    } catch {
      made = undefined;
    }
    if (!mounted.current) return;
    setCreating(false);
    if (!made) return;
    const playlist = { id: made.id, name: made.name ?? trimmed };
    setPlaylists((list) => [playlist, ...list]);
    setName("");
    setFormOpen(false);
    await add(playlist.id);
  };

  const busy = addingTo !== null;
  return (
    <Dialog label={popoverText.heading} onClose={onClose}>
      <div className="mb-3 flex items-start justify-between gap-3">
        <div className="min-w-0">
          <h2 className="text-base font-semibold text-white">{popoverText.heading}</h2>
          <p className="truncate text-xs text-white/50">{trackTitle || popoverText.untitled}</p>
          {busy && encryptedSource && <p className="mt-1 text-xs text-white/60">{popoverText.copying}</p>}
          {error && <p className="mt-1 text-xs text-red-400">{error}</p>}
        </div>
        <button type="button" aria-label="Close" onClick={onClose} className="text-white/50 hover:text-white">
          ✕
        </button>
      </div>
      <div className="max-h-64 space-y-1 overflow-y-auto">
        {unreadable ? (
          <p className="py-2 text-sm text-white/60">{popoverText.unreadable}</p>
        ) : loading ? (
          <p className="py-2 text-sm text-white/50">{popoverText.loading}</p>
        ) : (
          <>
            {playlists.map((p) => (
              <button
                key={p.id}
                type="button"
                disabled={busy || addedTo === p.id}
                onClick={() => void add(p.id)}
                className="flex w-full items-center justify-between rounded-lg px-3 py-2 text-left text-sm text-white hover:bg-white/10 disabled:opacity-60"
              >
                <span className="truncate">{p.name}</span>
                {addingTo === p.id && <Spinner />}
                {addedTo === p.id && <CheckGlyph className="h-4 w-4 text-green-400" />}
              </button>
            ))}
            {playlists.length === 0 && !formOpen && <p className="py-2 text-sm text-white/50">{popoverText.none}</p>}
          </>
        )}
      </div>
      <div className="mt-3 border-t border-white/10 pt-3">
        {formOpen ? (
          <form onSubmit={(e) => void create(e)} className="flex gap-2">
            <input
              autoFocus
              value={name}
              onChange={(e) => setName(e.target.value)}
              placeholder={popoverText.namePlaceholder}
              aria-label={popoverText.namePlaceholder}
              className="min-w-0 flex-1 rounded-lg border border-white/10 bg-white/5 px-3 py-1.5 text-sm text-white outline-none focus:border-white/30"
            />
            <button type="submit" disabled={creating || !name.trim()} className="rounded-lg bg-white px-3 py-1.5 text-sm font-medium text-black disabled:opacity-40">
              {creating ? popoverText.creating : popoverText.create}
            </button>
          </form>
        ) : (
          <button type="button" onClick={() => setFormOpen(true)} className="text-sm text-white/70 hover:text-white">
            <span aria-hidden="true">+ </span>
            {popoverText.newPlaylist}
          </button>
        )}
      </div>
    </Dialog>
  );
}
