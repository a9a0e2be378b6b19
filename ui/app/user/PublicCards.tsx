"use client";
import { useState } from "react";
import CoverBox from "@/components/settings/CoverBox";
import { isSiteError, site, type PublicPlaylistTrack, type PublicProfile } from "@/lib/site";
import { duration, text } from "./text";
import { usePreview } from "./usePreview";

type SaveState = "idle" | "saving" | "saved";

const saveRefusal = (reason: unknown, signIn: string) => (isSiteError(reason, 401) ? signIn : text.cantSave);

export function PublicFeaturedCard({ username, track }: { username: string; track: NonNullable<PublicProfile["featured_track"]> }) {
  const [playing, setPlaying] = useState(false);
  const [loading, setLoading] = useState(false);
  const [save, setSave] = useState<SaveState>("idle");
  const [count, setCount] = useState(track.save_count ?? 0);
  const [error, setError] = useState<string | null>(null);
  const preview = usePreview(() => setPlaying(false));

  const toggle = async () => {
    setError(null);
    if (playing) {
      preview.pause();
      return setPlaying(false);
    }
    setLoading(true);
    try {
      const { url } = await site.featuredStream(username);
      await preview.start(url, () => setPlaying(false), true);
      setPlaying(true);
    } catch {
      setError(text.cantPlay);
    } finally {
      setLoading(false);
    }
  };
  const saveTrack = async () => {
    if (save !== "idle") return;
    setError(null);
    setSave("saving");
    try {
      const answer = await site.saveFeatured(username);
      setSave("saved");
      if (answer.already_saved !== true) setCount((n) => n + 1);
    } catch (reason) {
      setSave("idle");
      setError(saveRefusal(reason, text.signInTrack));
    }
  };

  return (
    <section aria-label={text.featured} className="rounded-2xl border border-white/10 bg-white/[0.04] p-4">
      <div className="flex items-center gap-4">
        <CoverBox url={track.cover_url} box="h-16 w-16 rounded-lg" />
        <div className="min-w-0 flex-1">
          <p className="text-[10px] uppercase tracking-wider text-white/55">{text.featured}</p>
          <p className="truncate text-sm font-medium text-white">{track.title || text.untitled}</p>
          {track.artist && <p className="truncate text-xs text-white/50">{track.artist}</p>}
        </div>
        <button type="button" aria-label={playing ? text.pause : text.play} disabled={loading} onClick={() => void toggle()} className="flex h-10 w-10 items-center justify-center rounded-full bg-white text-black disabled:opacity-50">
          {loading ? <span className="h-4 w-4 animate-spin rounded-full border-2 border-black/20 border-t-black" /> : playing ? "❚❚" : "▶"}
        </button>
      </div>
      <div className="mt-3 flex items-center gap-3">
        <button type="button" disabled={save !== "idle"} onClick={() => void saveTrack()} className="rounded-full border border-white/20 px-3 py-1 text-xs text-white/80 hover:bg-white/10">
          {save === "saving" ? text.saving : save === "saved" ? `✓ ${text.saved}` : `+ ${text.saveToLibrary}`}
        </button>
        {count > 0 && <span className="text-xs text-white/50">{text.saves(count)}</span>}
      </div>
      {error && <p className="mt-2 text-xs text-red-400">{error}</p>}
    </section>
  );
}

export function PublicPlaylistCard({ playlist }: { playlist: PublicProfile["public_playlists"][number] }) {
  const [open, setOpen] = useState(false);
  const [tracks, setTracks] = useState<PublicPlaylistTrack[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [playingId, setPlayingId] = useState<string | null>(null);
  const [save, setSave] = useState<SaveState>("idle");
  const [error, setError] = useState<string | null>(null);
  const preview = usePreview(() => setPlayingId(null));

  const toggle = async () => {
    if (open) return setOpen(false);
    setOpen(true);
    if (tracks) return;
    setLoading(true);
    try {
      setTracks((await site.publicPlaylistTracks(playlist.id)).tracks);
    } catch {
      setError(text.cantLoadPlaylist);
    } finally {
      setLoading(false);
    }
  };
  const play = async (track: PublicPlaylistTrack) => {
    setError(null);
    if (playingId === track.id) {
      preview.pause();
      return setPlayingId(null);
    }
    try {
      const { url } = await site.publicPlaylistStream(playlist.id, track.id);
      await preview.start(url, () => setPlayingId(null), false);
      setPlayingId(track.id);
    } catch {
      setError(text.cantPlay);
    }
  };
  const savePlaylist = async () => {
    if (save !== "idle") return;
    setSave("saving");
    setError(null);
    try {
      await site.savePublicPlaylist(playlist.id);
      setSave("saved");
    } catch (reason) {
      setSave("idle");
      setError(saveRefusal(reason, text.signIn));
    }
  };

  return (
    <div className="rounded-xl border border-white/10 bg-white/[0.04]">
      <div className="flex items-center gap-3 p-3">
        <button type="button" onClick={() => void toggle()} className="flex min-w-0 flex-1 items-center gap-3 text-left">
          {playlist.cover_url ? <img src={playlist.cover_url} alt="" className="h-12 w-12 rounded object-cover" /> : <span className="flex h-12 w-12 items-center justify-center rounded bg-white/10 text-white/55">♫</span>}
          <span className="min-w-0">
            <span className="block truncate text-sm text-white">{playlist.name || text.untitledPlaylist}</span>
            <span className="block text-xs text-white/50">{text.tracks(playlist.track_count)}</span>
          </span>
        </button>
        <button type="button" disabled={save !== "idle"} onClick={() => void savePlaylist()} className="rounded-full border border-white/20 px-3 py-1 text-xs text-white/80">
          {save === "saving" ? text.saving : save === "saved" ? text.saved : text.save}
        </button>
        <button type="button" aria-label={text.toggle} onClick={() => void toggle()} className={`text-white/60 transition ${open ? "rotate-180" : ""}`}>
          ⌄
        </button>
      </div>
      {open && (
        <div className="border-t border-white/5 px-3 py-2">
          {loading && <p className="text-xs text-white/50">{text.loading}</p>}
          {tracks?.map((t) => (
            <button key={t.id} type="button" onClick={() => void play(t)} className="group flex w-full items-center gap-3 rounded px-1 py-1.5 text-left hover:bg-white/5">
              <span className="relative h-8 w-8 shrink-0">
                <CoverBox url={t.cover_url} box="h-8 w-8 rounded" />
                <span className={`absolute inset-0 items-center justify-center bg-black/50 text-xs text-white ${playingId === t.id ? "flex" : "hidden group-hover:flex"}`}>
                  {playingId === t.id ? "❚❚" : "▶"}
                </span>
              </span>
              <span className="min-w-0 flex-1">
                <span className="block truncate text-sm text-white">{t.title || text.untitled}</span>
                {t.artist && <span className="block truncate text-xs text-white/50">{t.artist}</span>}
              </span>
              <span className="text-xs text-white/55">{duration(t.duration)}</span>
            </button>
          ))}
        </div>
      )}
      {error && <p className="px-3 pb-3 text-xs text-red-400">{error}</p>}
    </div>
  );
}
