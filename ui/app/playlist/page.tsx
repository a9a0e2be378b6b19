"use client";
import dynamic from "next/dynamic";
import { useCallback, useRef, useState } from "react";
import CoverPlaceholder from "@/components/CoverPlaceholder";
import LoadError from "@/components/LoadError";
import { ContextMenu, MenuDivider, MenuItem } from "@/components/library/ContextMenu";
import { durationText, sizeText } from "@/components/library/format";
import { coverUrl, isEncrypted, publicObjectUrl } from "@/lib/trackFacts";
import { useWindowedRows } from "@/components/library/windowing";
import type { PlaylistItem, PlaylistPage as PageData, PlaylistTrack } from "@/lib/data/playlists";
import { AppLink, route, siteLink, useSearchParams } from "@/lib/router";
import Backdrop from "./Backdrop";
import { formatLabel } from "./rules";
import { text } from "./text";
import { usePlaylistQuery, usePlaylistView, type PlaylistView } from "./usePlaylistPage";
import FilePicker from "@/components/FilePicker";
import { dayText } from "@/lib/dates";
import { onRowKey, rowFocusLook } from "@/components/library/rowKeys";

const AddTracksDialog = dynamic(() => import("@/components/playlists/AddTracksDialog"), { ssr: false });
const PlaylistSharingDialog = dynamic(() => import("@/components/sharing/PlaylistSharingDialog"), { ssr: false });
const ShareDialog = dynamic(() => import("@/components/sharing/ShareDialog"), { ssr: false });
const AddToPlaylistPopover = dynamic(() => import("@/components/library/AddToPlaylistPopover"), { ssr: false });
const TrackInfoDialog = dynamic(() => import("@/components/library/TrackInfoDialog"), { ssr: false });

type Dialog =
  | { kind: "add" }
  | { kind: "share" }
  | { kind: "shareTrack"; track: PlaylistTrack }
  | { kind: "copy"; track: PlaylistTrack }
  | { kind: "info"; track: PlaylistTrack };

const pill = "rounded-full px-4 py-1.5 text-sm disabled:opacity-50";
// A row's height and the gap under it: a long playlist draws only the rows the window shows.
const rowHeight = 56;
const rowPitch = rowHeight + 2;

function Header({ page, v, onDialog }: { page: PageData; v: PlaylistView; onDialog: (d: Dialog) => void }) {
  const picker = useRef<HTMLInputElement>(null);
  const url = coverUrl(v.cover);
  const owner = page.owner;
  const ownerName = owner?.display_name || (owner?.username ? `@${owner.username}` : null);
  const initial = (owner?.display_name || owner?.username || "?").charAt(0).toUpperCase();
  const avatar = publicObjectUrl("avatars", owner?.avatar_path);
  const ownerBadge = (
    <>
      <span className="flex h-5 w-5 items-center justify-center overflow-hidden rounded-full bg-white/10 text-[10px]">
        {avatar ? <img src={avatar} alt="" className="h-full w-full object-cover" /> : initial}
      </span>
      {text.sharedBy}
      {ownerName}
    </>
  );
  return (
    <header className="flex flex-col gap-6 sm:flex-row sm:items-end">
      <div className="shrink-0">
        <div className="group relative h-48 w-48 overflow-hidden rounded-2xl shadow-2xl">
          {url ? <img src={url} alt="" className="h-full w-full object-cover" /> : <CoverPlaceholder playlist />}
          {page.isOwner && (
            <button
              type="button"
              title={text.changeCover}
              aria-label={text.changeCover}
              onClick={() => picker.current?.click()}
              className={`absolute inset-0 flex items-center justify-center bg-black/50 text-sm text-white ${v.uploading ? "" : "opacity-0 group-hover:opacity-100"}`}
            >
              {v.uploading ? <span className="h-5 w-5 animate-spin rounded-full border-2 border-white/30 border-t-white" /> : text.changeCover}
            </button>
          )}
        </div>
        {page.isOwner && (
          <FilePicker ref={picker} accept="image/*" testId="cover-file" onFile={(file) => void v.changeCover(file)} />
        )}
        {v.coverError && <p role="alert" className="mt-2 w-48 text-xs text-red-400">{v.coverError}</p>}
        {page.isOwner && v.cover && (
          <button type="button" disabled={v.removingCover} onClick={() => void v.removeCover()} className="mt-2 text-xs text-white/60 underline hover:text-white">
            {v.removingCover ? text.removingCover : text.removeCover}
          </button>
        )}
      </div>
      <div className="min-w-0 flex-1">
        <p className="text-xs uppercase tracking-wider text-white/50">{text.label}</p>
        {!page.isOwner && ownerName && (
          owner?.username ? (
            <AppLink href={siteLink(`/${owner.username}`)} className="mt-1 flex items-center gap-2 text-xs text-white/70 hover:text-white">{ownerBadge}</AppLink>
          ) : (
            <span className="mt-1 flex items-center gap-2 text-xs text-white/70">{ownerBadge}</span>
          )
        )}
        {v.renaming ? (
          <form
            className="mt-1 flex items-center gap-2"
            onSubmit={(e) => {
              e.preventDefault();
              void v.rename();
            }}
          >
            <input autoFocus aria-label={text.rename} value={v.draft} maxLength={100} onChange={(e) => v.setDraft(e.target.value)} className="min-w-0 flex-1 rounded-lg border border-white/20 bg-white/5 px-3 py-1.5 text-2xl font-bold text-white" />
            <button type="submit" disabled={v.renameBusy} className={`${pill} bg-white text-black`}>
              {v.renameBusy ? text.saving : text.save}
            </button>
            <button type="button" onClick={v.cancelRename} className={`${pill} text-white/70`}>
              {text.cancel}
            </button>
          </form>
        ) : (
          <div className="mt-1 flex items-center gap-2">
            <h1 className="truncate text-4xl font-bold text-white">{v.name}</h1>
            {page.isOwner ? (
              <button type="button" aria-label={text.rename} title={text.rename} onClick={() => v.setRenaming(true)} className="text-white/50 hover:text-white">
                ✎
              </button>
            ) : (
              <span className="rounded-full border border-white/20 px-2 py-0.5 text-[10px] uppercase text-white/60">{text.sharedBadge}</span>
            )}
          </div>
        )}
        {v.description && <p className="mt-2 whitespace-pre-line text-sm text-white/70">{v.description}</p>}
        <p className="mt-2 text-sm text-white/50">{text.count(v.items.length)}</p>
        <div className="mt-4 flex flex-wrap gap-2">
          {v.items.length > 0 && (
            <button type="button" onClick={() => v.play(0)} className={`${pill} bg-white font-medium text-black`}>
              {text.playAll}
            </button>
          )}
          {page.canEdit && (
            <button type="button" onClick={() => onDialog({ kind: "add" })} className={`${pill} border border-white/20 text-white/90`}>
              {text.addTracks}
            </button>
          )}
          {page.isOwner && (
            <button type="button" onClick={() => onDialog({ kind: "share" })} className={`${pill} border border-white/20 text-white/90`}>
              {text.shareLink}
            </button>
          )}
        </div>
        {v.error && <p role="alert" className="mt-3 text-sm text-red-400">{v.error}</p>}
      </div>
    </header>
  );
}

type OpenMenu = (at: { x: number; y: number }, t: PlaylistTrack) => void;

function Row({ item, index, page, v, onMenu }: { item: PlaylistItem; index: number; page: PageData; v: PlaylistView; onMenu: OpenMenu }) {
  const t = item.track;
  const url = coverUrl(t.cover_art_path);
  const facts = [
    formatLabel(t.format),
    t.bitrate ? `${t.bitrate} kbps` : "",
    sizeText(t.file_size),
    dayText(item.created_at),
    durationText(t.duration),
  ].filter(Boolean);
  const editable = page.canEdit;
  return (
    <li
      tabIndex={0}
      data-row
      data-selected={v.selected === index || undefined}
      draggable={editable}
      onDragStart={(e) => {
        v.setDragged(index);
        e.dataTransfer.effectAllowed = "move";
        e.dataTransfer.setData("text/plain", String(index));
      }}
      onDragOver={(e) => {
        if (!editable) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = "move";
        v.setOver(index);
      }}
      onDragLeave={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) v.setOver(null);
      }}
      onDragEnd={() => {
        v.setDragged(null);
        v.setOver(null);
      }}
      onDrop={(e) => {
        e.preventDefault();
        v.drop(index);
      }}
      onClick={() => {
        v.setSelected(index);
        v.play(index);
      }}
      onFocus={(e) => e.target === e.currentTarget && v.setSelected(index)}
      onKeyDown={(e) => onRowKey(e, { activate: () => v.play(index), menu: (at) => onMenu(at, t) })}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu({ x: e.clientX, y: e.clientY }, t);
      }}
      style={{ height: rowHeight }}
      className={`flex shrink-0 cursor-pointer items-center gap-3 rounded-lg px-3 ${rowFocusLook} ${v.selected === index ? "bg-white/10" : "hover:bg-white/5"} ${v.over === index ? "ring-1 ring-white/40" : ""} ${
        v.dragged === index ? "opacity-40" : ""
      } ${v.deleting === t.id ? "pointer-events-none opacity-40" : ""}`}
    >
      {editable && <span aria-hidden="true" className="cursor-grab text-white/55">⋮⋮</span>}
      <button
        type="button"
        tabIndex={-1}
        title={text.play}
        aria-label={`${text.play} ${t.title || text.untitled}`}
        onClick={(e) => {
          e.stopPropagation();
          v.play(index);
        }}
        className="h-10 w-10 shrink-0 overflow-hidden rounded"
      >
        {url ? <img src={url} alt="" className="h-full w-full object-cover" /> : <CoverPlaceholder />}
      </button>
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm text-white">{t.title || text.untitled}</p>
        <p className="truncate text-xs text-white/60">{t.artist || text.unknownArtist}</p>
      </div>
      <p className="hidden shrink-0 text-xs text-white/60 sm:block">{facts.join(" · ")}</p>
    </li>
  );
}

function TrackMenu({ track, x, y, page, v, onClose, onDialog }: { track: PlaylistTrack; x: number; y: number; page: PageData; v: PlaylistView; onClose: () => void; onDialog: (d: Dialog) => void }) {
  const m = text.menu;
  const mine = track.user_id === page.userId;
  const act = (f: () => void) => () => {
    onClose();
    f();
  };
  return (
    <ContextMenu x={x} y={y} title={track.title || text.untitled} onClose={onClose}>
      <MenuItem onPress={act(() => v.playTrack(track.id))}>{m.play}</MenuItem>
      {page.canEdit && <MenuItem onPress={act(() => void v.removeFromPlaylist(track.id))}>{m.remove}</MenuItem>}
      {!mine && (
        <MenuItem disabled={v.saved.has(track.id) || v.saving === track.id} onPress={act(() => void v.saveToLibrary(track))}>
          {v.saved.has(track.id) ? m.savedToLibrary : v.saving === track.id ? m.savingToLibrary : m.saveToLibrary}
        </MenuItem>
      )}
      {!mine && <MenuItem onPress={act(() => onDialog({ kind: "copy", track }))}>{m.copy}</MenuItem>}
      {mine && <MenuItem onPress={act(() => v.openTrack(track.id))}>{m.edit}</MenuItem>}
      {mine && <MenuItem onPress={act(() => onDialog({ kind: "shareTrack", track }))}>{m.share}</MenuItem>}
      <MenuItem onPress={act(() => void v.download(track))}>{m.download}</MenuItem>
      <MenuItem onPress={act(() => onDialog({ kind: "info", track }))}>{m.info}</MenuItem>
      {mine && (
        <>
          <MenuDivider />
          <MenuItem danger onPress={act(() => void v.deleteTrack(track))}>{m.deleteTrack}</MenuItem>
        </>
      )}
    </ContextMenu>
  );
}

function Rows({ page, v, onMenu }: { page: PageData; v: PlaylistView; onMenu: OpenMenu }) {
  const { ref, range } = useWindowedRows(v.items.length, () => rowPitch);
  return (
    <ul
      ref={ref}
      className="mt-8 flex flex-col gap-0.5"
      aria-label={text.label}
      style={{ paddingTop: range.first * rowPitch, paddingBottom: (v.items.length - range.last) * rowPitch }}
    >
      {v.items.slice(range.first, range.last).map((item, i) => (
        <Row key={item.id} item={item} index={range.first + i} page={page} v={v} onMenu={onMenu} />
      ))}
    </ul>
  );
}

function PlaylistView({ page }: { page: PageData }) {
  const v = usePlaylistView(page);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [menu, setMenu] = useState<{ track: PlaylistTrack; x: number; y: number } | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const close = () => setDialog(null);
  return (
    <>
      <Backdrop url={coverUrl(page.playlist.cover_art_path)} />
      <main className="relative z-10 mx-auto max-w-5xl px-6 py-8">
        <AppLink href={route("/playlists")} className="mb-6 inline-block text-sm text-white/60 hover:text-white">
          {text.back}
        </AppLink>
        <Header page={page} v={v} onDialog={setDialog} />
        {v.items.length === 0 ? (
          <div className="py-16 text-center">
            <p className="text-sm text-white/60">{text.empty}</p>
            {page.canEdit && (
              <button type="button" onClick={() => setDialog({ kind: "add" })} className={`${pill} mt-4 border border-white/20 text-white/90`}>
                {text.addTracks}
              </button>
            )}
          </div>
        ) : (
          <>
            <Rows
              page={page}
              v={v}
              onMenu={(at, track) => setMenu({ track, ...at })}
            />
            {page.canEdit && v.items.length > 1 && <p className="mt-4 text-center text-xs text-white/55">{text.hint}</p>}
          </>
        )}
      </main>
      {menu && <TrackMenu {...menu} page={page} v={v} onClose={closeMenu} onDialog={setDialog} />}
      {dialog?.kind === "add" && (
        <AddTracksDialog
          playlistId={page.playlist.id}
          onClose={close}
          onAdded={() => {
            close();
            v.refresh();
          }}
        />
      )}
      {dialog?.kind === "share" && <PlaylistSharingDialog playlistId={page.playlist.id} playlistName={v.name} onClose={close} />}
      {dialog?.kind === "shareTrack" && <ShareDialog trackId={dialog.track.id} trackTitle={dialog.track.title} onClose={close} />}
      {dialog?.kind === "copy" && (
        <AddToPlaylistPopover
          trackId={dialog.track.id}
          trackTitle={dialog.track.title ?? ""}
          sourcePlaylistId={page.playlist.id}
          {...(isEncrypted(dialog.track) ? { encryptedSource: dialog.track } : {})}
          onClose={close}
        />
      )}
      {dialog?.kind === "info" && <TrackInfoDialog track={dialog.track} onClose={close} />}
    </>
  );
}

export default function PlaylistPage() {
  const id = useSearchParams()?.get("id") ?? null;
  const query = usePlaylistQuery(id);
  if (query.data === null) {
    if (query.error) return <LoadError what="this playlist" />;
    return <div data-testid="loading" className="mx-auto mt-8 h-48 max-w-5xl animate-pulse rounded-2xl bg-white/10" />;
  }
  const page = query.data.page;
  if (!page) return <p className="py-20 text-center text-sm text-white/60">{text.missing}</p>;
  return <PlaylistView key={page.playlist.id} page={page} />;
}
