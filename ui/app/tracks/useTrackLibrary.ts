"use client";
import { useDeferredValue, useEffect, useMemo, useState, type MouseEvent } from "react";
import { usePlayer } from "@/components/player/PlayerProvider";
import { narrowingFilter, prepareSearch, sortTracks, type SortKey } from "@/components/library/format";
import { isEncrypted } from "@/lib/trackFacts";
import { queueEntry } from "@/components/library/queue";
import { isSiteError, site } from "@/lib/site";
import { openEncryptedShare } from "@/components/sharing/EncryptedShareHost";
import type { LibraryTrack } from "@/lib/data/library";
import { useRouter } from "@/lib/router";
import { route } from "@/lib/routes";
import { text } from "./text";
import { ask, tell } from "@/components/ask";
import { downloadTrack } from "@/components/library/downloadTrack";

export type View = "list" | "grid";
export const viewKey = "velmor-view";

export function savedView(): View {
  try {
    return localStorage.getItem(viewKey) === "grid" ? "grid" : "list";
  } catch {
    return "list";
  }
}

export interface MenuAt {
  track: LibraryTrack;
  x: number;
  y: number;
}

// The selected tracks as the dialog takes them: the visible ones, in the visible order.
export function selectedVisible(visible: readonly LibraryTrack[], selection: ReadonlySet<string>): LibraryTrack[] {
  return visible.filter((t) => selection.has(t.id));
}

// The text of a refused delete: the site's error, else the status; an unsent request says so.
export function deleteFailure(failure: unknown): string {
  if (!isSiteError(failure)) return text.deleteFailed(failure instanceof Error ? failure.message : String(failure));
  if (failure.serverMessage) return text.deleteFailed(failure.serverMessage);
  return text.deleteFailed(failure.status === 0 ? text.unsent : String(failure.status));
}

export function useTrackLibrary(loaded: readonly LibraryTrack[]) {
  const player = usePlayer();
  const router = useRouter();
  const [list, setList] = useState<LibraryTrack[]>(() => [...loaded]);
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<SortKey>("date_desc");
  const [view, setViewState] = useState<View>(savedView);
  const [selection, setSelection] = useState<ReadonlySet<string>>(new Set());
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const [shareTrack, setShareTrack] = useState<LibraryTrack | null>(null);
  const [popoverTrack, setPopoverTrack] = useState<LibraryTrack | null>(null);
  const [infoTrack, setInfoTrack] = useState<LibraryTrack | null>(null);
  const [deleteAsk, setDeleteAsk] = useState<LibraryTrack | null>(null);
  const [selectionDialog, setSelectionDialog] = useState<LibraryTrack[] | null>(null);
  const [deletingId, setDeletingId] = useState<string | null>(null);
  const [downloading, setDownloading] = useState<ReadonlySet<string>>(new Set());

  // New rows from the page (the whole list after its first tracks, a reload) replace the working
  // list in the same render, so the old one is never sorted and drawn once more.
  const [listOf, setListOf] = useState(loaded);
  if (listOf !== loaded) {
    setListOf(loaded);
    setList([...loaded]);
  }

  // The field shows each keystroke at once; the list follows with the text typed by then.
  const shownSearch = useDeferredValue(search);
  const sorted = useMemo(() => sortTracks(list, sort), [list, sort]);
  const [filter] = useState(() => narrowingFilter<LibraryTrack>());
  const visible = useMemo(() => filter(sorted, shownSearch), [filter, sorted, shownSearch]);
  // After the rows are drawn, not before.
  useEffect(() => {
    const soon = setTimeout(() => prepareSearch(sorted), 0);
    return () => clearTimeout(soon);
  }, [sorted]);

  const current = player.queueSource === "tracks" && player.currentIndex != null ? player.queue[player.currentIndex]?.id ?? null : null;

  const playFrom = (index: number) => player.playTracks(sorted.map(queueEntry), index, "tracks");
  const play = (track: LibraryTrack) => playFrom(sorted.findIndex((t) => t.id === track.id));

  const toggleSelected = (id: string) =>
    setSelection((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const clickTrack = (track: LibraryTrack, event: MouseEvent) => {
    if (view === "list" && (event.ctrlKey || event.metaKey)) {
      toggleSelected(track.id);
      return;
    }
    if (view === "list" && selection.size > 0) setSelection(new Set());
    play(track);
  };

  const setView = (next: View) => {
    setViewState(next);
    try {
      localStorage.setItem(viewKey, next);
    } catch {
      // The choice holds for this visit.
    }
  };

  const playAll = () => {
    if (player.isShuffle) player.toggleShuffle();
    playFrom(0);
  };

  const shuffle = () => {
    if (!player.isShuffle) player.toggleShuffle();
    playFrom(Math.floor(Math.random() * sorted.length));
  };

  const share = (track: LibraryTrack) => {
    if (isEncrypted(track)) openEncryptedShare(track, () => setShareTrack(track));
    else setShareTrack(track);
  };

  const download = async (track: LibraryTrack) => {
    setDownloading((s) => new Set(s).add(track.id));
    try {
      await downloadTrack(track);
    } catch {
      // A download that cannot start shows nothing; the button is ready again.
    } finally {
      setDownloading((s) => {
        const next = new Set(s);
        next.delete(track.id);
        return next;
      });
    }
  };

  const confirmDelete = async () => {
    const track = deleteAsk;
    if (!track) return;
    setDeleteAsk(null);
    setList((l) => l.filter((t) => t.id !== track.id));
    setDeletingId(track.id);
    try {
      await site.deleteTrack(track.id);
    } catch (failure) {
      setDeletingId(null);
      setList((l) => (l.some((t) => t.id === track.id) ? l : [...l, track]));
      void tell(deleteFailure(failure));
      return;
    }
    setDeletingId(null);
    router.refresh();
  };

  const openMenu = (track: LibraryTrack, event: MouseEvent) => {
    event.preventDefault();
    setMenu({ track, x: event.clientX, y: event.clientY });
  };

  // The selected tracks go after one question; those the site refuses come back, with its reason.
  const deleteSelection = async () => {
    const chosen = selectedVisible(visible, selection);
    if (chosen.length === 0) return;
    if (!(await ask(text.deleteSelectionAsk(chosen.length), { danger: true, confirmLabel: text.delete }))) return;
    const ids = new Set(chosen.map((t) => t.id));
    setList((l) => l.filter((t) => !ids.has(t.id)));
    setSelection(new Set());
    const results = await Promise.allSettled(chosen.map((t) => site.deleteTrack(t.id)));
    const refused = chosen.filter((_, i) => results[i]!.status === "rejected");
    if (refused.length > 0) {
      setList((l) => [...l, ...refused.filter((t) => !l.some((k) => k.id === t.id))]);
      const first = results.find((r): r is PromiseRejectedResult => r.status === "rejected")!;
      void tell(text.deleteSomeFailed(refused.length, chosen.length, deleteFailure(first.reason)));
    }
    router.refresh();
  };

  return {
    list,
    sorted,
    visible,
    search,
    shownSearch,
    setSearch,
    sort,
    setSort,
    view,
    setView,
    selection,
    toggleSelected,
    clearSelection: () => setSelection(new Set()),
    openSelectionDialog: () => setSelectionDialog(selectedVisible(visible, selection)),
    selectionDialog,
    closeSelectionDialog: (added: boolean) => {
      setSelectionDialog(null);
      if (added) setSelection(new Set());
    },
    current,
    isPlaying: player.isPlaying,
    canPlayNext: player.currentIndex != null,
    playNext: (track: LibraryTrack) => player.playNext(queueEntry(track)),
    play,
    clickTrack,
    playAll,
    shuffle,
    menu,
    openMenu,
    openMenuAt: (track: LibraryTrack, at: { x: number; y: number }) => setMenu({ track, ...at }),
    closeMenu: () => setMenu(null),
    deleteSelection,
    editTrack: (track: LibraryTrack) => router.push(route("/track", { id: track.id })),
    share,
    shareTrack,
    closeShare: () => setShareTrack(null),
    popoverTrack,
    setPopoverTrack,
    infoTrack,
    setInfoTrack,
    deleteAsk,
    askDelete: setDeleteAsk,
    confirmDelete,
    deletingId,
    download,
    downloading,
  };
}

export type TrackLibraryState = ReturnType<typeof useTrackLibrary>;
