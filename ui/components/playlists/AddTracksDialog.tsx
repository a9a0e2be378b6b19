"use client";
import { useEffect, useMemo, useState } from "react";
import CoverPlaceholder from "@/components/CoverPlaceholder";
import { Dialog } from "@/components/library/Dialog";
import { coverUrl } from "@/lib/trackFacts";
import { getBackendClient } from "@/lib/backend";
import { loadTrackChoices, type TrackChoice } from "@/lib/data/playlists";
import { site } from "@/lib/site";
import { addFailureText, toggleSelection } from "./rules";
import { addText as text } from "./text";

interface Props {
  playlistId: string;
  onClose: () => void;
  onAdded: () => void;
}

export default function AddTracksDialog({ playlistId, onClose, onAdded }: Props) {
  const [tracks, setTracks] = useState<TrackChoice[]>([]);
  const [inPlaylist, setInPlaylist] = useState<Set<string>>(new Set());
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<string[]>([]);
  const [loading, setLoading] = useState(true);
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void (async () => {
      const client = getBackendClient();
      const { data } = await client.auth.getSession();
      const userId = data.session?.user.id;
      const choices = userId ? await loadTrackChoices(client, userId, playlistId) : { tracks: [], inPlaylist: new Set<string>() };
      if (!live) return;
      setTracks(choices.tracks);
      setInPlaylist(choices.inPlaylist);
      setLoading(false);
    })();
    return () => {
      live = false;
    };
  }, [playlistId]);

  const shown = useMemo(() => {
    const needle = search.toLowerCase();
    if (!needle) return tracks;
    return tracks.filter((t) => (t.title ?? "").toLowerCase().includes(needle) || (t.artist ?? "").toLowerCase().includes(needle));
  }, [tracks, search]);

  const add = async () => {
    if (!selected.length || adding) return;
    setError(null);
    setAdding(true);
    try {
      await site.addPlaylistTracks(playlistId, { track_ids: selected });
      onAdded();
      onClose();
    } catch (err) {
      setError(addFailureText(err));
    } finally {
      setAdding(false);
    }
  };

  return (
    <Dialog label={text.title} onClose={onClose} className="flex max-h-[80vh] w-full max-w-md flex-col">
      <div className="mb-3 flex items-center justify-between">
        <h2 className="text-lg font-semibold text-white">{text.title}</h2>
        <button type="button" aria-label={text.close} onClick={onClose} className="text-white/60 hover:text-white">
          ✕
        </button>
      </div>
      <input
        autoFocus
        type="search"
        value={search}
        placeholder={text.search}
        onChange={(e) => setSearch(e.target.value)}
        className="mb-3 w-full rounded-lg border border-white/10 bg-white/5 px-3 py-2 text-sm text-white placeholder:text-white/30 focus:outline-none"
      />
      <div className="min-h-[200px] flex-1 overflow-y-auto">
        {loading ? (
          <p className="py-8 text-center text-sm text-white/50">{text.loading}</p>
        ) : shown.length === 0 ? (
          <p className="py-8 text-center text-sm text-white/50">{text.none}</p>
        ) : (
          <ul role="listbox" aria-multiselectable="true" aria-label={text.title}>
            {shown.map((t) => {
              const present = inPlaylist.has(t.id);
              const picked = selected.includes(t.id);
              const cover = coverUrl(t.cover_art_path);
              return (
                <li
                  key={t.id}
                  role="option"
                  aria-selected={picked}
                  aria-disabled={present}
                  onClick={() => !present && setSelected((s) => toggleSelection(s, t.id))}
                  className={`flex cursor-pointer items-center gap-3 rounded-lg px-2 py-1.5 hover:bg-white/5 ${present ? "pointer-events-none opacity-40" : ""}`}
                >
                  <div className="h-9 w-9 shrink-0 overflow-hidden rounded">
                    {cover ? <img src={cover} alt="" className="h-full w-full object-cover" /> : <CoverPlaceholder />}
                  </div>
                  <div className="min-w-0 flex-1">
                    <p className="truncate text-sm text-white">{t.title || text.untitled}</p>
                    <p className="truncate text-xs text-white/50">{t.artist || text.unknownArtist}</p>
                  </div>
                  <span
                    aria-hidden="true"
                    className={`flex h-5 w-5 items-center justify-center rounded-full border text-[11px] ${
                      present ? "border-white/30 text-white/50" : picked ? "border-white bg-white text-black" : "border-white/30"
                    }`}
                  >
                    {present || picked ? "✓" : ""}
                  </span>
                </li>
              );
            })}
          </ul>
        )}
      </div>
      <div className="mt-3 flex items-center justify-between gap-3 border-t border-white/10 pt-3">
        {error ? (
          <p role="alert" className="text-xs text-red-400">{error}</p>
        ) : (
          <p className="text-xs text-white/50">{selected.length ? text.selected(selected.length) : text.pick}</p>
        )}
        <button type="button" disabled={!selected.length || adding} onClick={() => void add()} className="rounded-full bg-white px-4 py-1.5 text-sm font-medium text-black disabled:opacity-50">
          {adding ? text.adding : text.add(selected.length)}
        </button>
      </div>
    </Dialog>
  );
}
