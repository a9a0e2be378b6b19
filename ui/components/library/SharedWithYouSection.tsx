"use client";
import { useCallback, useEffect, useRef, useState } from "react";
import CoverPlaceholder from "@/components/CoverPlaceholder";
import { usePlayer } from "@/components/player/PlayerProvider";
import { pageEvents } from "@/lib/events";
import { deleteTrackShare, getPendingTrackShares, getSharedWithMe, respondToTrackShare, type PendingTrackShare } from "@/lib/sharing/trackLinks";
import OfflineMenuItem from "@/components/player/OfflineMenuItem";
import { ContextMenu, MenuDivider, MenuItem } from "./ContextMenu";
import { Dialog } from "./Dialog";
import { durationText, formatLabel } from "./format";
import { coverUrl } from "@/lib/trackFacts";
import { LockGlyph, PlayGlyph } from "./icons";
import { queueEntry } from "./queue";
import { ask, askText } from "@/components/ask";
import { dayText } from "@/lib/dates";
import { onRowKey, rowFocusLook } from "./rowKeys";

// A row of get_tracks_shared_with_me.
export interface SharedTrackItem {
  share_id: string;
  shared_at: string;
  owner_username: string | null;
  owner_display_name: string | null;
  track: {
    id: string;
    title: string | null;
    artist: string | null;
    album: string | null;
    storage_path: string;
    format: string | null;
    duration: number | null;
    cover_art_path: string | null;
    encryption_version: number | null;
    web_storage_path: string | null;
  };
}

export const sharedText = {
  heading: "Shared with you",
  count: (n: number) => `${n} ${n === 1 ? "track" : "tracks"}`,
  untitled: "Untitled",
  unknownArtist: "Unknown artist",
  from: (owner: string) => `from ${owner}`,
  encrypted: "End-to-end encrypted",
  notEncrypted: "Not encrypted",
  play: "Play",
  playNext: "Play next",
  playingNext: "Playing next",
  info: "Info",
  remove: "Remove",
  removeFromLibrary: "Remove from library",
  confirmRemove: (title: string, owner: string) => `Remove “${title}” from your library? ${owner} can share it with you again.`,
  accept: "Accept",
  decline: "Decline",
  close: "Close",
};

export function ownerLabel(item: Pick<SharedTrackItem, "owner_username" | "owner_display_name">): string {
  if (item.owner_username) return `@${item.owner_username}`;
  return item.owner_display_name || "Someone";
}

export function pendingBody(body: string | null): string {
  return (body ?? "").replace("plays in the Velmor iOS app", "plays in the Velmor app");
}

export function sharedFacts(item: SharedTrackItem): { label: string; value: string }[] {
  const t = item.track;
  return [
    { label: "Shared by", value: ownerLabel(item) },
    { label: "Album", value: t.album ?? "" },
    { label: "Length", value: durationText(t.duration) },
    { label: "Format", value: formatLabel(t.format) },
    { label: "Encryption", value: t.encryption_version != null ? sharedText.encrypted : sharedText.notEncrypted },
    { label: "Shared", value: dayText(item.shared_at) },
  ].filter((f) => f.value !== "");
}

function SharedTrackInfoDialog({ item, onClose }: { item: SharedTrackItem; onClose: () => void }) {
  const url = coverUrl(item.track.cover_art_path);
  return (
    <Dialog label={item.track.title || sharedText.untitled} onClose={onClose}>
      <div className="flex items-center gap-4">
        <div className="h-20 w-20 shrink-0 overflow-hidden rounded-lg">{url ? <img src={url} alt="" className="h-full w-full object-cover" /> : <CoverPlaceholder />}</div>
        <div className="min-w-0">
          <p className="truncate text-base font-semibold text-white">{item.track.title || sharedText.untitled}</p>
          <p className="truncate text-sm text-white/60">{item.track.artist || sharedText.unknownArtist}</p>
        </div>
      </div>
      <dl className="mt-4 space-y-2 text-sm">
        {sharedFacts(item).map((f) => (
          <div key={f.label} className="flex justify-between gap-4">
            <dt className="text-white/50">{f.label}</dt>
            <dd className="selectable text-right text-white">{f.value}</dd>
          </div>
        ))}
      </dl>
      <button type="button" onClick={onClose} className="mt-5 w-full rounded-full border border-white/20 py-1.5 text-sm text-white hover:bg-white/10">
        {sharedText.close}
      </button>
    </Dialog>
  );
}

export default function SharedWithYouSection() {
  const player = usePlayer();
  const [shared, setShared] = useState<SharedTrackItem[] | null>(null);
  const [pending, setPending] = useState<PendingTrackShare[]>([]);
  const [working, setWorking] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ item: SharedTrackItem; index: number; x: number; y: number } | null>(null);
  const [info, setInfo] = useState<SharedTrackItem | null>(null);
  const mounted = useRef(true);

  const load = useCallback(async () => {
    const [tracks, waiting] = await Promise.allSettled([getSharedWithMe(), getPendingTrackShares()]);
    if (!mounted.current) return;
    if (tracks.status === "fulfilled") setShared(tracks.value as SharedTrackItem[]);
    setPending(waiting.status === "fulfilled" ? waiting.value : []);
  }, []);

  useEffect(() => {
    mounted.current = true;
    void load();
    const reload = () => void load();
    window.addEventListener(pageEvents.refresh, reload);
    window.addEventListener("focus", reload);
    return () => {
      mounted.current = false;
      window.removeEventListener(pageEvents.refresh, reload);
      window.removeEventListener("focus", reload);
    };
  }, [load]);

  const closeMenu = useCallback(() => setMenu(null), []);
  const list = shared ?? [];
  if (list.length === 0 && pending.length === 0) return null;

  const currentId = player.currentIndex != null ? player.queue[player.currentIndex]?.id ?? null : null;
  const play = (index: number) => player.playTracks(list.map((s) => queueEntry(s.track)), index, "shared");

  const answer = async (share: PendingTrackShare, action: "accept" | "decline") => {
    setWorking(share.share_id);
    setError(null);
    try {
      await respondToTrackShare(share, action);
      await load();
    } catch (e) {
      if (mounted.current) setError(e instanceof Error ? e.message : String(e));
    } finally {
      if (mounted.current) setWorking(null);
    }
  };

  const remove = async (item: SharedTrackItem) => {
    if (!(await ask(sharedText.confirmRemove(item.track.title || sharedText.untitled, ownerLabel(item)), { danger: true, confirmLabel: askText.remove }))) return;
    setWorking(item.share_id);
    try {
      await deleteTrackShare(item.share_id);
      if (mounted.current) setShared((s) => (s ?? []).filter((x) => x.share_id !== item.share_id));
    } catch (e) {
      if (mounted.current) setError(e instanceof Error ? e.message : String(e));
    } finally {
      if (mounted.current) setWorking(null);
    }
  };

  const openMenu = (item: SharedTrackItem, index: number, at: { x: number; y: number }) => setMenu({ item, index, ...at });

  return (
    <section className="mt-8" aria-label={sharedText.heading}>
      <div className="mb-3 flex items-baseline gap-2">
        <h2 className="text-sm font-medium text-white/70">{sharedText.heading}</h2>
        {list.length > 0 && <span className="text-xs text-white/55">{sharedText.count(list.length)}</span>}
      </div>
      {pending.map((p) => (
        <div key={p.share_id} className={`mb-2 flex items-center gap-3 rounded-xl border border-white/10 bg-white/5 px-4 py-3 ${working === p.share_id ? "opacity-50" : ""}`}>
          <LockGlyph className="h-4 w-4 shrink-0 text-white/60" />
          <div className="min-w-0 flex-1">
            <p className="truncate text-sm text-white">{p.title}</p>
            {p.body && <p className="truncate text-xs text-white/50">{pendingBody(p.body)}</p>}
          </div>
          <button type="button" disabled={working === p.share_id} onClick={() => void answer(p, "decline")} className="rounded-full px-3 py-1 text-xs text-white/70 hover:bg-white/10">
            {sharedText.decline}
          </button>
          <button type="button" disabled={working === p.share_id} onClick={() => void answer(p, "accept")} className="rounded-full bg-white px-3 py-1 text-xs font-medium text-black">
            {sharedText.accept}
          </button>
        </div>
      ))}
      <ul>
        {list.map((item, i) => {
          const t = item.track;
          const current = currentId === t.id;
          const url = coverUrl(t.cover_art_path);
          return (
            <li
              key={item.share_id}
              tabIndex={0}
              data-row
              onClick={() => play(i)}
              onKeyDown={(e) => onRowKey(e, { activate: () => play(i), menu: (at) => openMenu(item, i, at) })}
              onContextMenu={(e) => {
                e.preventDefault();
                openMenu(item, i, { x: e.clientX, y: e.clientY });
              }}
              className={`group flex h-14 cursor-pointer items-center gap-3 rounded-lg px-2 hover:bg-white/5 ${rowFocusLook} ${current ? "bg-white/10" : ""} ${working === item.share_id ? "opacity-50" : ""}`}
            >
              <button
                type="button"
                tabIndex={-1}
                aria-label={sharedText.play}
                onClick={(e) => {
                  e.stopPropagation();
                  play(i);
                }}
                className="relative h-8 w-8 shrink-0 overflow-hidden rounded"
              >
                {url ? <img src={url} alt="" className="h-full w-full object-cover" /> : <CoverPlaceholder />}
                <span className={`absolute inset-0 flex items-center justify-center bg-black/40 text-white ${current && player.isPlaying ? "opacity-100" : "opacity-0 group-hover:opacity-100"}`}>
                  <PlayGlyph className="h-3.5 w-3.5" />
                </span>
              </button>
              <div className="min-w-0 flex-1">
                <p className={`truncate text-sm text-white/90 ${current ? "font-semibold" : ""}`}>{t.title || sharedText.untitled}</p>
                <p className="truncate text-xs text-white/60">{[t.artist, sharedText.from(ownerLabel(item))].filter(Boolean).join(" · ")}</p>
              </div>
              {t.encryption_version != null && (
                <span role="img" aria-label={sharedText.encrypted} title={sharedText.encrypted} className="text-white/50">
                  <LockGlyph />
                </span>
              )}
              <span className="w-10 text-right text-xs tabular-nums text-white/60">{durationText(t.duration)}</span>
              <button
                type="button"
                onClick={(e) => {
                  e.stopPropagation();
                  void remove(item);
                }}
                className="rounded-full px-2 py-1 text-xs text-white/70 opacity-0 hover:bg-white/10 focus:opacity-100 group-focus-within:opacity-100 group-hover:opacity-100"
              >
                {sharedText.remove}
              </button>
            </li>
          );
        })}
      </ul>
      {error && <p className="mt-2 text-xs text-red-400">{error}</p>}
      {menu && (
        <ContextMenu x={menu.x} y={menu.y} minWidth={190} title={menu.item.track.title || sharedText.untitled} onClose={closeMenu}>
          <MenuItem onPress={() => (closeMenu(), play(menu.index))}>{sharedText.play}</MenuItem>
          <MenuItem
            onPress={() => {
              closeMenu();
              player.playNext(queueEntry(menu.item.track));
              player.showNotice(sharedText.playingNext);
            }}
          >
            {sharedText.playNext}
          </MenuItem>
          <OfflineMenuItem trackId={menu.item.track.id} close={closeMenu} />
          <MenuItem onPress={() => (closeMenu(), setInfo(menu.item))}>{sharedText.info}</MenuItem>
          <MenuDivider />
          <MenuItem danger onPress={() => (closeMenu(), void remove(menu.item))}>
            {sharedText.removeFromLibrary}
          </MenuItem>
        </ContextMenu>
      )}
      {info && <SharedTrackInfoDialog item={info} onClose={() => setInfo(null)} />}
    </section>
  );
}
