"use client";
import { useEffect, useRef, useState } from "react";
import { addToPlaylist, closeDelayMs, popoverText, type PlaylistChoice } from "@/components/library/AddToPlaylistPopover";
import { Dialog } from "@/components/library/Dialog";
import { countText } from "@/components/library/format";
import { CheckGlyph, Spinner } from "@/components/library/icons";
import { site } from "@/lib/site";
import type { LibraryTrack } from "@/lib/data/library";

export const selectionText = {
  heading: (n: number) => `Add ${countText(n)} track${n === 1 ? "" : "s"} to playlist`,
  loading: "Loading…",
  none: "No playlists yet.",
  unreadable: popoverText.unreadable,
  refused: (titles: string[]) => `Couldn't add ${titles.map((t) => `“${t}”`).join(", ")}.`,
  untitled: "Untitled",
};

// Posts the tracks one after another and answers the ones the site refused.
export async function addEach(playlistId: string, tracks: readonly LibraryTrack[]): Promise<LibraryTrack[]> {
  const refused: LibraryTrack[] = [];
  for (const track of tracks) {
    if (!(await addToPlaylist(playlistId, { track_id: track.id }))) refused.push(track);
  }
  return refused;
}

export default function AddSelectionToPlaylistDialog({ tracks, onClose }: {
  tracks: LibraryTrack[];
  onClose: (added: boolean) => void;
}) {
  const [playlists, setPlaylists] = useState<PlaylistChoice[] | null>(null);
  const [unreadable, setUnreadable] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const [refused, setRefused] = useState<string[]>([]);
  const mounted = useRef(true);
  const closing = useRef<ReturnType<typeof setTimeout>>();

  useEffect(() => {
    mounted.current = true;
    site.listPlaylists().then(
      (answer) => mounted.current && setPlaylists(answer.playlists ?? []),
      () => mounted.current && setUnreadable(true),
    );
    return () => {
      mounted.current = false;
      clearTimeout(closing.current);
    };
  }, []);

  const pick = async (playlistId: string) => {
    setBusy(playlistId);
    setRefused([]);
    const left = await addEach(playlistId, tracks);
    if (!mounted.current) return;
    setBusy(null);
    if (left.length > 0) {
      setRefused(left.map((t) => t.title || selectionText.untitled));
      return;
    }
    setDone(playlistId);
    closing.current = setTimeout(() => onClose(true), closeDelayMs);
  };

  const heading = selectionText.heading(tracks.length);
  return (
    <Dialog label={heading} onClose={() => onClose(false)}>
      <div className="mb-3 flex items-center justify-between">
        <h2 className="text-base font-semibold text-white">{heading}</h2>
        <button type="button" aria-label="Close" onClick={() => onClose(false)} className="text-white/50 hover:text-white">
          ✕
        </button>
      </div>
      {refused.length > 0 && <p className="mb-2 text-xs text-red-400">{selectionText.refused(refused)}</p>}
      <div className="max-h-72 space-y-1 overflow-y-auto">
        {unreadable ? (
          <p className="py-2 text-sm text-white/60">{selectionText.unreadable}</p>
        ) : playlists === null ? (
          <p className="py-2 text-sm text-white/50">{selectionText.loading}</p>
        ) : playlists.length === 0 ? (
          <p className="py-2 text-sm text-white/50">{selectionText.none}</p>
        ) : (
          playlists.map((p) => (
            <button
              key={p.id}
              type="button"
              disabled={busy !== null || done !== null}
              onClick={() => void pick(p.id)}
              className="flex w-full items-center justify-between rounded-lg px-3 py-2 text-left text-sm text-white hover:bg-white/10 disabled:opacity-60"
            >
              <span className="truncate">{p.name}</span>
              {busy === p.id && <Spinner />}
              {done === p.id && <CheckGlyph className="h-4 w-4 text-green-400" />}
            </button>
          ))
        )}
      </div>
    </Dialog>
  );
}
