"use client";
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type DragEvent } from "react";
import { isOffline, offlineText } from "@/lib/data/connection";
import { pageEvents, raise } from "@/lib/events";
import { checkAudio, checkText } from "@/lib/upload/audioCheck";
import { getBackendClient } from "@/lib/backend";
import { errorText } from "@/lib/errors";
import { computeWaveformPoints, postWaveform, waveformMaxBytes } from "@/lib/player/waveform";
import { useRouter } from "@/lib/router";
import { listen } from "@/lib/shell/event";
import { droppedFiles, filesHandedOverEvent, takeHandedOverFiles } from "@/lib/upload/droppedFiles";
import { nameWithoutExtension } from "@/lib/upload/names";
import {
  choosePlainUploads,
  plainUploadsChosen,
  readTrackMetadata,
  storageForm,
  uploadTrack,
  type StorageForm,
  type TrackInfo,
  type TrackMeta,
} from "@/lib/upload/pipeline";

export const largestUpload = 524_288_000;
export const handOverMs = 800;
export const chooserAccept = ".mp3,.wav,.m4a,.flac,audio/*";

const acceptedTypes = new Set(["audio/mpeg", "audio/wav", "audio/x-wav", "audio/mp4", "audio/x-m4a", "audio/flac", "audio/x-flac"]);
const acceptedName = /\.(mp3|wav|m4a|flac)$/i;

export function isAcceptedFile(file: Pick<File, "name" | "type" | "size">): boolean {
  return (acceptedTypes.has(file.type) || acceptedName.test(file.name)) && file.size <= largestUpload;
}

// Why a file is not taken before its bytes are read (its name or size), or null.
export function refusalByName(file: Pick<File, "name" | "type" | "size">): string | null {
  if (!(acceptedTypes.has(file.type) || acceptedName.test(file.name))) return checkText.notAudio;
  if (file.size > largestUpload) return checkText.tooLarge;
  return null;
}

// Why a file is not taken once its bytes and tags are read, or null: what is not audio in a taken
// format, and audio whose length cannot be read, would sit in the library at 0:00 and never play.
export async function refusalByContent(file: File, info: TrackInfo | null): Promise<string | null> {
  const check = await checkAudio(file);
  if (!check.ok) return check.reason;
  if (!info || !(info.duration > 0)) return checkText.unreadable;
  return null;
}

// "checking": its bytes are being read; "refused": it is not audio that can be stored.
export type ItemStatus = "checking" | "pending" | "uploading" | "done" | "error" | "refused";

export interface UploadItem {
  id: string;
  file: File;
  meta: TrackMeta;
  info: TrackInfo | null;
  coverFile: File | null;
  coverPreview: string | null;
  status: ItemStatus;
  errorMsg?: string;
}

const MiB = 1_048_576;

// Size, length and tempo, as the item shows them once its tags are read.
export function detailLine(size: number, info: TrackInfo): string {
  const parts = [size < MiB ? `${(size / 1024).toFixed(0)} KB` : `${(size / MiB).toFixed(1)} MB`];
  if (info.duration) parts.push(`${Math.floor(info.duration / 60)}:${String(info.duration % 60).padStart(2, "0")}`);
  if (info.bpm) parts.push(`${info.bpm} BPM`);
  return parts.join(" · ");
}

// The progress an item shows is a whole percent, changed at most every progressMs: each change is
// a frame the web view draws without a GPU, and a slow link's upload then draws one a second at
// the most, and none while nothing moves. The native side reports once a second; a little less
// here, so that a report that arrives a moment early is not dropped for a second more.
export const progressMs = 800;

export interface ShownProgress {
  percent: number;
  at: number;
}

// What the item shows next for `sent` of `total` bytes at `now` (ms), or null to draw nothing.
export function nextProgress(shown: ShownProgress | null, sent: number, total: number, now: number): ShownProgress | null {
  if (!(total > 0) || !(sent >= 0)) return null;
  const percent = Math.min(100, Math.floor((sent * 100) / total));
  if (shown && (percent <= shown.percent || now - shown.at < progressMs)) return null;
  return { percent, at: now };
}

// The shown percent of each upload, kept apart from the items: a step redraws only the two
// elements that show it, not the page with every item's fields, which on a slow link's upload
// costs the web view more than the step's own frame.
export interface ProgressStore {
  get(id: string): number | undefined;
  set(id: string, percent: number | undefined): void;
  subscribe(listener: () => void): () => void;
}

export function progressStore(): ProgressStore {
  const shown = new Map<string, number>();
  const listeners = new Set<() => void>();
  return {
    get: (id) => shown.get(id),
    set(id, percent) {
      if (shown.get(id) === percent) return;
      if (percent === undefined) shown.delete(id);
      else shown.set(id, percent);
      for (const listener of listeners) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

// Calls `draw` with the shown percent of `id` now and at each change, outside React's renders:
// a step touches only the elements `draw` writes to.
export function useProgressDrawing(store: ProgressStore, id: string, draw: (percent: number | undefined) => void): void {
  const drawing = useRef(draw);
  drawing.current = draw;
  useLayoutEffect(() => {
    let last: number | undefined | null = null;
    const update = () => {
      const percent = store.get(id);
      if (percent === last) return;
      last = percent;
      drawing.current(percent);
    };
    update();
    return store.subscribe(update);
  }, [store, id]);
}

// The native side's progress of the post that runs (one upload at a time); nothing outside the
// program.
async function followProgress(onProgress: (sent: number, total: number) => void): Promise<() => void> {
  try {
    return await listen<{ sent?: unknown; total?: unknown }>("upload-progress", (e) => onProgress(Number(e.payload?.sent), Number(e.payload?.total)));
  } catch {
    return () => {};
  }
}

// A plain upload's waveform is computed here, one track after another, for as long as the page
// module is loaded, whether or not the page is still shown.
let waveformQueue: Promise<void> = Promise.resolve();

export function queueWaveform(trackId: string, file: Blob): Promise<void> {
  if (file.size > waveformMaxBytes) return waveformQueue;
  waveformQueue = waveformQueue.then(async () => {
    try {
      const points = await computeWaveformPoints(await file.arrayBuffer());
      await postWaveform(trackId, points);
    } catch {
      // A waveform is drawn from the audio later when the site has none.
    }
  });
  return waveformQueue;
}


export function useUpload() {
  const router = useRouter();
  const pageId = useId();
  const added = useRef(0);
  const [items, setItems] = useState<UploadItem[]>([]);
  const [dragging, setDragging] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [uploadedCount, setUploadedCount] = useState(0);
  const [progress] = useState(progressStore);
  const mounted = useRef(true);
  const previews = useRef<string[]>([]);
  // How this account's uploads are stored from this computer, and whether the user already chose
  // to store them unencrypted without being asked; null until known.
  const [form, setForm] = useState<StorageForm | null>(null);
  const [plainChosen, setPlainChosen] = useState(false);
  // The question before an upload that would be stored unencrypted.
  const [asking, setAsking] = useState(false);
  const [remember, setRemember] = useState(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      for (const url of previews.current) URL.revokeObjectURL(url);
      previews.current = [];
    };
  }, []);

  useEffect(() => {
    void getBackendClient()
      .auth.getUser()
      .then(async ({ data }) => {
        if (!data.user) return;
        const found = await storageForm(data.user.id);
        if (!mounted.current) return;
        setForm(found);
        setPlainChosen(plainUploadsChosen(data.user.id));
      })
      .catch(() => {});
  }, []);

  const update = useCallback((id: string, change: Partial<UploadItem> | ((item: UploadItem) => Partial<UploadItem>)) => {
    setItems((list) => list.map((item) => (item.id === id ? { ...item, ...(typeof change === "function" ? change(item) : change) } : item)));
  }, []);

  const addFiles = useCallback(
    (files: Iterable<File>) => {
      const picked = [...files];
      if (picked.length === 0) return;
      // Every item gets an id of its own, so that the same file added twice makes two items. A file
      // refused by its name or size shows why at once; the others are read first.
      const fresh: UploadItem[] = picked.map((file) => {
        const refused = refusalByName(file);
        return {
          id: `${pageId}-${++added.current}-${file.name}-${file.size}`,
          file,
          meta: { title: nameWithoutExtension(file.name), artist: "", album: "", year: "" },
          info: null,
          coverFile: null,
          coverPreview: null,
          status: refused ? "refused" : "checking",
          ...(refused ? { errorMsg: refused } : {}),
        };
      });
      setItems((list) => [...list, ...fresh]);
      for (const item of fresh.filter((i) => i.status === "checking")) {
        void readTrackMetadata(item.file).then(async (read) => {
          const refused = await refusalByContent(item.file, read.info);
          if (refused) {
            if (read.coverPreview) URL.revokeObjectURL(read.coverPreview);
            update(item.id, { status: "refused", errorMsg: refused });
            return;
          }
          if (read.coverPreview) previews.current.push(read.coverPreview);
          update(item.id, (now) => ({
            // An untagged file is saved under its name: the fields show what will be saved.
            ...(read.meta ? { meta: { ...read.meta, title: read.meta.title.trim() || now.meta.title } } : {}),
            info: read.info,
            coverFile: read.coverFile,
            coverPreview: read.coverPreview,
            status: now.status === "checking" ? "pending" : now.status,
          }));
        });
      }
    },
    [pageId, update],
  );

  // Files dropped elsewhere on the window, before this page opened or while it is open.
  useEffect(() => {
    const take = () => addFiles(takeHandedOverFiles());
    take();
    window.addEventListener(filesHandedOverEvent, take);
    return () => window.removeEventListener(filesHandedOverEvent, take);
  }, [addFiles]);

  const editMeta = (id: string, field: "title" | "artist", value: string) =>
    update(id, (item) => (item.status === "pending" ? { meta: { ...item.meta, [field]: value } } : {}));

  const remove = (id: string) => {
    if (uploading) return;
    setItems((list) => list.filter((item) => item.id !== id || !["pending", "checking", "refused"].includes(item.status)));
  };

  const dropZone = {
    onDragOver: (e: DragEvent) => {
      e.preventDefault();
      setDragging(true);
    },
    onDragLeave: () => setDragging(false),
    onDrop: (e: DragEvent) => {
      e.preventDefault();
      setDragging(false);
      // Folders are walked for their files, as anywhere else on the window.
      void droppedFiles(e.dataTransfer).then(addFiles);
    },
  };

  const uploadAll = async (userId: string, taken: UploadItem[], allowPlain: boolean): Promise<number> => {
    let uploaded = 0;
    for (const item of taken) {
      update(item.id, { status: "uploading" });
      let shown: ShownProgress | null = null;
      const unlisten = await followProgress((sent, total) => {
        const next = nextProgress(shown, sent, total, Date.now());
        if (!next || !mounted.current) return;
        shown = next;
        progress.set(item.id, next.percent);
      });
      try {
        const { trackId, stored } = await uploadTrack({
          file: item.file,
          userId,
          meta: item.meta,
          info: item.info,
          coverFile: item.coverFile,
          allowPlain,
        });
        if (stored.shareWaveform) void queueWaveform(trackId, item.file);
        uploaded++;
        setUploadedCount((n) => n + 1);
        update(item.id, { status: "done" });
      } catch (error) {
        update(item.id, { status: "error", errorMsg: errorText(error) });
      } finally {
        unlisten();
        progress.set(item.id, undefined);
      }
    }
    return uploaded;
  };

  // allowPlain: the user has just said yes to storing this run unencrypted.
  const run = async (allowPlain = false) => {
    const taken = items.filter((item) => item.status === "pending");
    if (taken.length === 0) return;
    // Refused at once without a connection; the files stay here for when it is back.
    if (isOffline()) {
      window.dispatchEvent(new CustomEvent(pageEvents.notice, { detail: offlineText }));
      return;
    }
    setUploading(true);
    let uploaded = 0;
    try {
      const { data } = await getBackendClient().auth.getUser();
      const user = data.user;
      if (!user) {
        router.push("/sign-in");
        return;
      }
      // Asked again at each run: the key may have been set up, or removed, since the page opened.
      const now = await storageForm(user.id);
      setForm(now);
      if (now === "plain" && !allowPlain && !plainUploadsChosen(user.id)) {
        setAsking(true);
        return;
      }
      if (allowPlain && remember) {
        choosePlainUploads(user.id, true);
        setPlainChosen(true);
      }
      uploaded = await uploadAll(user.id, taken, allowPlain);
    } finally {
      setUploading(false);
    }
    // The library read before this upload is stale now, whether or not every file went.
    if (uploaded > 0) raise(pageEvents.refresh);
    if (uploaded > 0 && uploaded === taken.length) {
      setTimeout(() => {
        if (!mounted.current) return;
        router.push("/tracks");
        router.refresh();
      }, handOverMs);
    }
  };

  const pending = items.filter((item) => item.status === "pending").length;
  const checking = items.filter((item) => item.status === "checking").length;
  const failed = items.filter((item) => item.status === "error").length;
  const refused = items.filter((item) => item.status === "refused").length;
  const finished =
    items.some((item) => item.status === "done" || item.status === "error") &&
    items.every((item) => item.status === "done" || item.status === "error" || item.status === "refused");

  const plainQuestion = {
    asking,
    remember,
    setRemember,
    confirm: () => {
      setAsking(false);
      void run(true);
    },
    cancel: () => setAsking(false),
  };

  return {
    items,
    progress,
    // The notice over the page: uploads from here would be stored unencrypted.
    plainNotice: form === "plain" ? (plainChosen ? ("chosen" as const) : ("ask" as const)) : null,
    plainQuestion,
    dragging,
    uploading,
    uploadedCount,
    pending,
    checking,
    failed,
    refused,
    finished,
    // Items not failed, which the running button counts toward.
    notFailed: items.length - failed - refused,
    addFiles,
    editMeta,
    remove,
    dropZone,
    run,
  };
}
