"use client";
import dynamic from "next/dynamic";
import { memo, useMemo, useRef, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import ChoiceMenu from "@/components/ChoiceMenu";
import CoverPlaceholder from "@/components/CoverPlaceholder";
import { ContextMenu, MenuDivider, MenuItem } from "@/components/library/ContextMenu";
import TrackInfoDialog from "@/components/library/TrackInfoDialog";
import { durationText, formatLabel, sizeText, sortKeys } from "@/components/library/format";
import { coverUrl, isEncrypted } from "@/lib/trackFacts";
import { dayText } from "@/lib/dates";
import { onRowKey, rowFocusLook } from "@/components/library/rowKeys";
import {
  DownloadGlyph, EditGlyph, GlobeGlyph, GridGlyph, LevelMark, ListGlyph, LockGlyph, PlayGlyph, PlayNextGlyph, ShareGlyph,
  ShuffleGlyph, Spinner, TrashGlyph,
} from "@/components/library/icons";
import WebPlaybackMenuItem from "@/components/sharing/WebPlaybackMenuItem";
import type { LibraryTrack } from "@/lib/data/library";
import { AppLink } from "@/lib/router";
import { resolveLink } from "@/lib/links";
import { route } from "@/lib/routes";
import OfflineMenuItem from "@/components/player/OfflineMenuItem";
import { notPlayableLabel, useNotPlayable } from "@/lib/data/playableNow";
import { isOnThisComputer, useDownloadsVersion } from "@/lib/trackAccess";
import AddSelectionToPlaylistDialog from "./AddSelectionToPlaylistDialog";
import DeleteTrackDialog from "./DeleteTrackDialog";
import { text } from "./text";
import { useTrackLibrary, type TrackLibraryState } from "./useTrackLibrary";
import { gridColumns, useWindowedRows } from "@/components/library/windowing";

const ShareDialog = dynamic(() => import("@/components/sharing/ShareDialog"), { ssr: false });
const AddToPlaylistPopover = dynamic(() => import("@/components/library/AddToPlaylistPopover"), { ssr: false });

const stop = (e: MouseEvent) => e.stopPropagation();
const sortChoices = sortKeys.map((s) => ({ value: s.key, label: s.label }));

// The glyphs drawn in every row, made once: a search puts other tracks into the drawn rows, and
// these are then skipped instead of drawn again.
const glyphs = {
  cover: <CoverPlaceholder />,
  play: <PlayGlyph className="h-4 w-4" />,
  level: <LevelMark />,
  lock: <LockGlyph />,
  globe: <GlobeGlyph />,
  download: <DownloadGlyph />,
  spinner: <Spinner />,
  playNext: <PlayNextGlyph />,
  edit: <EditGlyph />,
  share: <ShareGlyph />,
  trash: <TrashGlyph />,
};

export function EncryptionBadge({ track }: { track: LibraryTrack }) {
  if (!isEncrypted(track)) return null;
  const web = Boolean(track.web_storage_path);
  const label = web ? text.webOn : text.locked;
  return (
    <span title={label} aria-label={label} role="img" className="shrink-0 text-white/50">
      {web ? glyphs.globe : glyphs.lock}
    </span>
  );
}

function Cover({ track, current, playing, className }: { track: LibraryTrack; current: boolean; playing: boolean; className: string }) {
  const url = coverUrl(track.cover_art_path);
  return (
    <div className={`group/cover relative shrink-0 overflow-hidden ${className}`}>
      {url ? <img src={url} alt="" className="h-full w-full object-cover" /> : glyphs.cover}
      <span
        className={`absolute inset-0 flex items-center justify-center bg-black/40 text-white transition-opacity ${
          current ? "opacity-100" : "opacity-0 group-hover:opacity-100"
        }`}
      >
        {current && playing ? glyphs.level : glyphs.play}
      </span>
    </div>
  );
}

// What a row does, the same object for the page's whole life, so that rows whose own facts did not
// change are not drawn again when anything else on the page changes.
interface RowActions {
  click(track: LibraryTrack, event: MouseEvent): void;
  menu(track: LibraryTrack, event: MouseEvent): void;
  keys(track: LibraryTrack, layout: "list" | "grid"): (event: KeyboardEvent<HTMLElement>) => void;
  share(track: LibraryTrack): void;
  download(track: LibraryTrack): void;
  playNext(track: LibraryTrack): void;
  askDelete(track: LibraryTrack): void;
  edit(track: LibraryTrack, event: MouseEvent): void;
}

function useRowActions(lib: TrackLibraryState): RowActions {
  const latest = useRef(lib);
  latest.current = lib;
  return useMemo(
    () => ({
      click: (track, event) => latest.current.clickTrack(track, event),
      menu: (track, event) => latest.current.openMenu(track, event),
      keys: (track, layout) => (event) =>
        onRowKey(
          event,
          {
            activate: () => latest.current.play(track),
            menu: (at) => latest.current.openMenuAt(track, at),
            toggle: layout === "list" ? () => latest.current.toggleSelected(track.id) : undefined,
          },
          layout,
        ),
      share: (track) => latest.current.share(track),
      download: (track) => void latest.current.download(track),
      playNext: (track) => latest.current.playNext(track),
      askDelete: (track) => latest.current.askDelete(track),
      edit: (track, event) => {
        event.stopPropagation();
        // A modified click is the engine's own, as with any link.
        if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
        event.preventDefault();
        latest.current.editTrack(track);
      },
    }),
    [],
  );
}

// A row's own facts besides its track.
interface RowProps {
  track: LibraryTrack;
  actions: RowActions;
  current: boolean;
  playing: boolean;
  selected: boolean;
  deleting: boolean;
  downloading: boolean;
  offline: boolean;
  // Why the track cannot play now (offline and not on this computer), or null.
  notPlayable: string | null;
  canPlayNext: boolean;
}

function rowProps(lib: TrackLibraryState, actions: RowActions, track: LibraryTrack, notPlayable: (id: string) => string | null): RowProps {
  const current = lib.current === track.id;
  return {
    track,
    actions,
    current,
    playing: current && lib.isPlaying,
    selected: lib.selection.has(track.id),
    deleting: lib.deletingId === track.id,
    downloading: lib.downloading.has(track.id),
    offline: isOnThisComputer(track.id),
    notPlayable: notPlayable(track.id),
    canPlayNext: lib.canPlayNext,
  };
}

function DownloadButton({ actions, track, busy }: { actions: RowActions; track: LibraryTrack; busy: boolean }) {
  return (
    <RowButton label={text.download} disabled={busy} onClick={() => actions.download(track)}>
      {busy ? glyphs.spinner : glyphs.download}
    </RowButton>
  );
}

function RowButton({ label, onClick, disabled, children }: { label: string; onClick: () => void; disabled?: boolean; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={disabled}
      onMouseDown={stop}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
      className="rounded-full p-1.5 text-white/60 hover:bg-white/10 hover:text-white disabled:opacity-50"
    >
      {children}
    </button>
  );
}

const TrackRow = memo(function TrackRow({ track, actions, current, playing, selected, deleting, downloading, offline, notPlayable, canPlayNext }: RowProps) {
  const under = [track.artist, track.album].filter(Boolean).join(" · ") || text.unknownArtist;
  const details = [durationText(track.duration), track.bitrate ? `${track.bitrate} kbps` : "", sizeText(track.file_size)];
  return (
    <li
      tabIndex={0}
      data-row
      data-selected={selected || undefined}
      onClick={(e) => actions.click(track, e)}
      onContextMenu={(e) => actions.menu(track, e)}
      onKeyDown={actions.keys(track, "list")}
      className={`group flex h-14 cursor-pointer items-center gap-3 rounded-lg px-2 ${rowFocusLook} ${
        selected ? "bg-white/15" : current ? "bg-white/10" : "hover:bg-white/5"
      } ${deleting ? "pointer-events-none opacity-40" : ""} ${notPlayable ? "opacity-50" : ""}`}
      title={notPlayable ?? undefined}
      aria-disabled={notPlayable ? true : undefined}
    >
      <Cover track={track} current={current} playing={playing} className="h-8 w-8 rounded" />
      {selected && <span className="sr-only">{text.selectedMark}</span>}
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-1.5">
          <span className={`truncate text-sm ${current ? "font-semibold text-white" : "text-white/90"}`}>{track.title || text.untitled}</span>
          <EncryptionBadge track={track} />
          {offline && <span title={text.offline} aria-label={text.offline} role="img" className="h-1.5 w-1.5 shrink-0 rounded-full bg-green-400" />}
          {notPlayable && <span className="shrink-0 text-[10px] text-white/50">{notPlayableLabel}</span>}
        </div>
        <p className="truncate text-xs text-white/50">{under}</p>
      </div>
      {/* Columns of fixed width, so that they line up from row to row whatever each row holds. */}
      <div className="hidden shrink-0 items-center gap-3 text-xs tabular-nums text-white/60 md:flex">
        <span className="w-10 text-right">{details[0]}</span>
        <span className="w-12 text-center">
          {track.format && <span className="rounded border border-white/20 px-1 py-px text-[10px]">{formatLabel(track.format)}</span>}
        </span>
        <span className="hidden w-16 text-right lg:inline">{details[1]}</span>
        <span className="hidden w-14 text-right lg:inline">{details[2]}</span>
        <span className="w-20 text-right">{dayText(track.created_at)}</span>
      </div>
      <div className="flex shrink-0 items-center">
        {canPlayNext ? (
          <RowButton label={text.playNext} onClick={() => actions.playNext(track)}>
            {glyphs.playNext}
          </RowButton>
        ) : (
          <span aria-hidden className="w-7" />
        )}
        {/* A plain link: the framework's own would fetch each new track's page while a search
            draws the list, and watch every row to know when to. */}
        <a
          href={resolveLink(route("/track", { id: track.id })).url}
          aria-label={text.edit}
          title={text.edit}
          onClick={(e) => actions.edit(track, e)}
          onMouseDown={stop}
          className="rounded-full p-1.5 text-white/60 hover:bg-white/10 hover:text-white"
        >
          {glyphs.edit}
        </a>
        <RowButton label={text.share} onClick={() => actions.share(track)}>
          {glyphs.share}
        </RowButton>
        <DownloadButton actions={actions} track={track} busy={downloading} />
      </div>
    </li>
  );
});

const TrackCard = memo(function TrackCard({ track, actions, current, playing, deleting, notPlayable }: RowProps) {
  return (
    <li
      tabIndex={0}
      data-row
      onClick={(e) => actions.click(track, e)}
      onContextMenu={(e) => actions.menu(track, e)}
      onKeyDown={actions.keys(track, "grid")}
      title={notPlayable ?? undefined}
      aria-disabled={notPlayable ? true : undefined}
      className={`group cursor-pointer rounded-lg ${rowFocusLook} ${deleting ? "pointer-events-none opacity-40" : ""} ${notPlayable ? "opacity-50" : ""}`}
    >
      <div className="relative">
        <Cover track={track} current={current} playing={playing} className="aspect-square w-full rounded-lg" />
        <div className="absolute right-1.5 top-1.5 flex gap-1 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
          <span className="rounded-full bg-black/60">
            <RowButton label={text.share} onClick={() => actions.share(track)}>
              {glyphs.share}
            </RowButton>
          </span>
          <span className="rounded-full bg-black/60">
            <RowButton label={text.delete} onClick={() => actions.askDelete(track)}>
              {glyphs.trash}
            </RowButton>
          </span>
        </div>
      </div>
      <div className="mt-2 flex items-center gap-1.5">
        <span className={`truncate text-sm ${current ? "font-semibold text-white" : "text-white/90"}`}>{track.title || text.untitled}</span>
        <EncryptionBadge track={track} />
      </div>
      <p className="truncate text-xs text-white/50">{track.artist || text.unknownArtist}</p>
    </li>
  );
});

function TrackMenu({ lib, track, x, y }: { lib: TrackLibraryState; track: LibraryTrack; x: number; y: number }) {
  const close = lib.closeMenu;
  const act = (f: () => void) => () => {
    close();
    f();
  };
  const selected = lib.selection.has(track.id);
  return (
    <ContextMenu x={x} y={y} title={track.title || text.untitled} onClose={close}>
      <MenuItem onPress={act(() => lib.play(track))}>{text.menu.play}</MenuItem>
      <MenuItem onPress={act(() => lib.toggleSelected(track.id))}>{selected ? text.menu.deselect : text.menu.select}</MenuItem>
      <MenuItem onPress={act(() => lib.editTrack(track))}>{text.menu.edit}</MenuItem>
      <MenuItem onPress={act(() => lib.setPopoverTrack(track))}>{text.menu.addToPlaylist}</MenuItem>
      <MenuItem onPress={act(() => lib.share(track))}>{text.menu.share}</MenuItem>
      <WebPlaybackMenuItem track={track} onClose={close} />
      <MenuItem onPress={act(() => void lib.download(track))}>{text.menu.download}</MenuItem>
      <OfflineMenuItem trackId={track.id} close={close} />
      <MenuItem onPress={act(() => lib.setInfoTrack(track))}>{text.menu.info}</MenuItem>
      <MenuDivider />
      <MenuItem danger onPress={act(() => lib.askDelete(track))}>
        {text.menu.delete}
      </MenuItem>
    </ContextMenu>
  );
}

function SelectionBar({ lib }: { lib: TrackLibraryState }) {
  if (lib.selection.size === 0) return null;
  return (
    <div className="my-3 flex items-center gap-3 rounded-xl border border-white/10 bg-white/5 px-4 py-2 text-sm">
      <span className="text-white/80">{text.selected(lib.selection.size)}</span>
      <button type="button" onClick={lib.openSelectionDialog} className="rounded-full bg-white px-3 py-1 text-xs font-medium text-black">
        {text.addToPlaylist}
      </button>
      <button type="button" onClick={() => void lib.deleteSelection()} className="rounded-full border border-red-400/40 px-3 py-1 text-xs font-medium text-red-300 hover:bg-red-500/10">
        {text.deleteSelected}
      </button>
      <button type="button" onClick={lib.clearSelection} className="text-xs text-white/70 hover:text-white">
        {text.deselectAll}
      </button>
    </div>
  );
}

function Controls({ lib }: { lib: TrackLibraryState }) {
  const viewButton = (view: "list" | "grid", label: string, glyph: ReactNode) => (
    <button
      type="button"
      aria-label={label}
      title={label}
      aria-pressed={lib.view === view}
      onClick={() => lib.setView(view)}
      className={`rounded-md p-1.5 ${lib.view === view ? "bg-white/15 text-white" : "text-white/50 hover:text-white"}`}
    >
      {glyph}
    </button>
  );
  return (
    <div className="mb-4 flex flex-wrap items-center gap-2">
      <button type="button" onClick={lib.playAll} className="flex items-center gap-1.5 rounded-full bg-white px-4 py-1.5 text-sm font-medium text-black">
        <PlayGlyph className="h-3.5 w-3.5" />
        {text.playAll}
      </button>
      <button type="button" onClick={lib.shuffle} className="flex items-center gap-1.5 rounded-full border border-white/20 px-4 py-1.5 text-sm text-white">
        <ShuffleGlyph className="h-3.5 w-3.5" />
        {text.shuffle}
      </button>
      <div className="relative ml-auto min-w-[12rem] flex-1 sm:max-w-xs">
        <input
          type="search"
          data-search-field
          value={lib.search}
          onChange={(e) => lib.setSearch(e.target.value)}
          placeholder={text.searchPlaceholder}
          aria-label={text.searchPlaceholder}
          className="w-full rounded-full border border-white/10 bg-white/5 px-4 py-1.5 pr-8 text-sm text-white outline-none placeholder:text-white/30 focus:border-white/30 [&::-webkit-search-cancel-button]:hidden"
        />
        {lib.search && (
          <button type="button" aria-label={text.clearSearch} onClick={() => lib.setSearch("")} className="absolute right-3 top-1/2 -translate-y-1/2 text-xs text-white/50 hover:text-white">
            ✕
          </button>
        )}
      </div>
      <ChoiceMenu label={text.sortLabel} value={lib.sort} options={sortChoices} onChange={lib.setSort} />
      <div className="flex gap-1">
        {viewButton("list", text.listView, <ListGlyph />)}
        {viewButton("grid", text.gridView, <GridGlyph />)}
      </div>
    </div>
  );
}

const rowHeight = 56;
const gridGap = 16;

// Rows are keyed by their place in the list: a new search or a scroll puts other tracks into the
// rows already drawn instead of making new ones.
function ListRows({ lib, actions }: { lib: TrackLibraryState; actions: RowActions }) {
  const notPlayable = useNotPlayable();
  const { ref, range } = useWindowedRows(lib.visible.length, () => rowHeight);
  const shown = lib.visible.slice(range.first, range.last);
  return (
    <ul
      ref={ref}
      aria-label={text.heading}
      style={{ paddingTop: range.first * rowHeight, paddingBottom: (lib.visible.length - range.last) * rowHeight }}
    >
      {shown.map((t, i) => (
        <TrackRow key={range.first + i} {...rowProps(lib, actions, t, notPlayable)} />
      ))}
    </ul>
  );
}

// One grid row is a card's height and the gap; the cards are squares as wide as a column.
function gridRowHeight(el: HTMLElement): number {
  const card = el.querySelector("li");
  return card ? card.getBoundingClientRect().height + gridGap : 240;
}

function GridRows({ lib, actions }: { lib: TrackLibraryState; actions: RowActions }) {
  const notPlayable = useNotPlayable();
  // The width the grid's breakpoints see: the page's, without the window's scrollbar.
  const columns = gridColumns(typeof window === "undefined" ? 1280 : document.documentElement.clientWidth || window.innerWidth);
  const rows = Math.ceil(lib.visible.length / columns);
  const { ref, range, height } = useWindowedRows(rows, gridRowHeight);
  const shown = lib.visible.slice(range.first * columns, range.last * columns);
  return (
    <ul
      ref={ref}
      aria-label={text.heading}
      className="grid grid-cols-2 gap-4 sm:grid-cols-3 lg:grid-cols-4 xl:grid-cols-5"
      style={{ paddingTop: range.first * height, paddingBottom: Math.max(0, rows - range.last) * height }}
    >
      {shown.map((t, i) => (
        <TrackCard key={range.first * columns + i} {...rowProps(lib, actions, t, notPlayable)} />
      ))}
    </ul>
  );
}

export default function TrackLibrary({ tracks }: { tracks: readonly LibraryTrack[] }) {
  const lib = useTrackLibrary(tracks);
  const actions = useRowActions(lib);
  useDownloadsVersion();

  if (tracks.length === 0) {
    return (
      <div className="mt-6 flex flex-col items-center rounded-2xl border border-white/10 bg-white/[0.03] px-6 py-14 text-center">
        <span className="text-4xl text-white/55" aria-hidden="true">
          {text.emptyMark}
        </span>
        <p className="mt-3 text-base font-medium text-white">{text.emptyTitle}</p>
        <p className="mt-1 text-sm text-white/50">{text.emptyText}</p>
        <AppLink href="/tracks/upload" className="mt-5 rounded-full bg-white px-4 py-1.5 text-sm font-medium text-black">
          {text.emptyLink}
        </AppLink>
      </div>
    );
  }

  return (
    <section className="mt-6">
      <Controls lib={lib} />
      {lib.visible.length === 0 && lib.shownSearch.trim() !== "" && (
        <p className="py-6 text-center text-sm text-white/50">{text.noMatch(lib.shownSearch)}</p>
      )}
      {lib.view === "list" ? (
        <>
          <SelectionBar lib={lib} />
          <ListRows lib={lib} actions={actions} />
        </>
      ) : (
        <>
          <GridRows lib={lib} actions={actions} />
          <SelectionBar lib={lib} />
        </>
      )}
      {lib.menu && <TrackMenu lib={lib} track={lib.menu.track} x={lib.menu.x} y={lib.menu.y} />}
      {lib.shareTrack && <ShareDialog trackId={lib.shareTrack.id} trackTitle={lib.shareTrack.title ?? ""} onClose={lib.closeShare} />}
      {lib.popoverTrack && (
        <AddToPlaylistPopover trackId={lib.popoverTrack.id} trackTitle={lib.popoverTrack.title ?? ""} onClose={() => lib.setPopoverTrack(null)} />
      )}
      {lib.infoTrack && <TrackInfoDialog track={lib.infoTrack} onClose={() => lib.setInfoTrack(null)} />}
      {lib.deleteAsk && <DeleteTrackDialog title={lib.deleteAsk.title} onCancel={() => lib.askDelete(null)} onDelete={() => void lib.confirmDelete()} />}
      {lib.selectionDialog && <AddSelectionToPlaylistDialog tracks={lib.selectionDialog} onClose={lib.closeSelectionDialog} />}
    </section>
  );
}
