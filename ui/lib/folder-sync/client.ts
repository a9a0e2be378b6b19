// Folder sync in the pages: the native side finds new audio files in the user's synced folders and
// announces them; this module queues them, uploads them one at a time through the upload
// pipeline, reports each outcome back, and keeps the status that the notice and the settings show.
import { useSyncExternalStore } from "react";
import type { FolderPreview, ImportedFile, SyncedFolder } from "../commands";
import { toError } from "../errors";
import { pageEvents, raise } from "../events";
import { invokeNative } from "../native";
import { listen, type UnlistenFn } from "../shell/event";
import { choosePlainUploads, duplicateTrackMessage, plainConsentNeeded, PlainUploadRefused, readTrackMetadata, uploadTrack } from "../upload/pipeline";

export type { FolderPreview, ImportedFile, SyncedFolder } from "../commands";

export const syncedFilesChangedEvent = pageEvents.syncedFilesChanged;

export const largestSyncedFile = 524_288_000;

export interface FolderSyncFileEvent {
  path: string;
  name: string;
  size: number;
}

export interface FolderSyncConfirmEvent {
  count: number;
  bytes: number;
}

export interface FolderSyncStatus {
  current: string | null;
  queued: number;
  added: number;
  error: string | null;
  confirm: FolderSyncConfirmEvent | null;
  cancelling: boolean;
  finishedAt: number;
  // Files kept back because they would be stored unencrypted and the user has not said yes.
  held: number;
}

export const folderSyncText = {
  tooLarge: "over 500 MB",
  failed: (name: string, reason: string) => `Couldn't sync ${name}: ${reason}`,
};

// Failures that mean "nothing to report": the file was skipped meanwhile, or it is a duplicate.
const silentFailures = new Set(["Not a synced file", duplicateTrackMessage]);

const mediaTypes: Record<string, string> = {
  mp3: "audio/mpeg",
  m4a: "audio/mp4",
  wav: "audio/wav",
  flac: "audio/flac",
  aac: "audio/aac",
  aif: "audio/aiff",
  aiff: "audio/aiff",
};

export function syncedFileType(name: string): string {
  const dot = name.lastIndexOf(".");
  const extension = (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
  return Object.hasOwn(mediaTypes, extension) ? mediaTypes[extension] : "";
}

const initialStatus: FolderSyncStatus = {
  current: null,
  queued: 0,
  added: 0,
  error: null,
  confirm: null,
  cancelling: false,
  finishedAt: 0,
  held: 0,
};

let status = initialStatus;
const subscribers = new Set<() => void>();

function setStatus(change: Partial<FolderSyncStatus>): void {
  status = { ...status, ...change };
  for (const subscriber of subscribers) subscriber();
}

export function folderSyncStatus(): FolderSyncStatus {
  return status;
}

function subscribe(subscriber: () => void): () => void {
  subscribers.add(subscriber);
  return () => subscribers.delete(subscriber);
}

export function useFolderSyncStatus(): FolderSyncStatus {
  return useSyncExternalStore(subscribe, folderSyncStatus, folderSyncStatus);
}

let user: string | null = null;
let unlisteners: UnlistenFn[] = [];
// Each start and stop makes a new generation; a start that was overtaken while it waited undoes
// what it set up.
let generation = 0;
let queue: FolderSyncFileEvent[] = [];
let running = false;
let cancelled = false;
let currentPath: string | null = null;

export function folderSyncUser(): string | null {
  return user;
}

function dropListeners(): void {
  for (const unlisten of unlisteners) unlisten();
  unlisteners = [];
}

function forgetPageState(): void {
  generation++;
  dropListeners();
  user = null;
  queue = [];
  setStatus({ current: null, queued: 0, added: 0, error: null, confirm: null, cancelling: false, held: 0 });
}

export async function stopFolderSync(): Promise<void> {
  forgetPageState();
  await invokeNative("folder_sync_stop").catch(() => {});
}

export async function startFolderSync(userId: string): Promise<void> {
  if (user === userId) {
    // A session started again (keys set up meanwhile) takes up the files that were kept back.
    if (status.held > 0) void runSyncQueue(userId);
    return;
  }
  // The native start itself switches from another user and keeps this user's state, so a page
  // loaded afresh does not stop folder sync under a call made meanwhile.
  forgetPageState();
  const mine = ++generation;
  user = userId;
  const listeners = await Promise.all([
    listen<FolderSyncFileEvent>("folder-sync://file", ({ payload }) => {
      if (user !== userId) return;
      // A file already on its way is announced again only when a page takes up folder sync: once.
      if (payload.path === currentPath || queue.some((f) => f.path === payload.path)) return;
      queue.push(payload);
      setStatus({ queued: queue.length, confirm: null });
      void runSyncQueue(userId);
    }),
    listen<FolderSyncConfirmEvent>("folder-sync://confirm", ({ payload }) => {
      if (user === userId) setStatus({ confirm: payload });
    }),
  ]).catch((error) => {
    if (mine === generation) user = null;
    throw error;
  });
  if (mine !== generation) {
    for (const unlisten of listeners) unlisten();
    return;
  }
  unlisteners = listeners;
  try {
    await invokeNative("folder_sync_start", { userId });
  } catch (error) {
    // Left half-started, folder sync would stay dead for this page load: the next start for
    // this user would think it runs. Undo, so that the next start tries again.
    if (mine === generation) {
      dropListeners();
      user = null;
    }
    throw error;
  }
  raise(syncedFilesChangedEvent);
}

async function syncFolderFile(userId: string, file: FolderSyncFileEvent): Promise<string> {
  if (file.size > largestSyncedFile) throw new Error(folderSyncText.tooLarge);
  // Asked before the file is read; the pipeline refuses such an upload by itself too.
  if (await plainConsentNeeded(userId)) throw new PlainUploadRefused();
  const bytes = await invokeNative("folder_sync_read", { path: file.path });
  const audio = new File([bytes], file.name, { type: syncedFileType(file.name) });
  const metadata = await readTrackMetadata(audio);
  if (metadata.coverPreview) URL.revokeObjectURL(metadata.coverPreview);
  const { trackId } = await uploadTrack({
    file: audio,
    userId,
    meta: metadata.meta,
    info: metadata.info,
    coverFile: metadata.coverFile,
  });
  return trackId;
}

export async function runSyncQueue(userId: string): Promise<void> {
  if (running) return;
  running = true;
  cancelled = false;
  let count = 0;
  setStatus({ added: 0, error: null, held: 0 });
  while (queue.length > 0 && user === userId && !cancelled) {
    const file = queue.shift()!;
    currentPath = file.path;
    setStatus({ current: file.name, queued: queue.length });
    let trackId: string | null = null;
    try {
      trackId = await syncFolderFile(userId, file);
      count++;
      setStatus({ added: count });
    } catch (error) {
      if (error instanceof PlainUploadRefused && !cancelled) {
        // Kept back, still announced: it goes up once the user sets up keys or says yes.
        queue.unshift(file);
        setStatus({ held: queue.length });
        break;
      }
      const message = toError(error).message;
      if (!cancelled && !silentFailures.has(message)) setStatus({ error: folderSyncText.failed(file.name, message) });
    }
    await invokeNative("folder_sync_done", { userId, path: file.path, size: file.size, trackId }).catch(() => {});
    if (trackId) raise(syncedFilesChangedEvent);
  }
  running = false;
  currentPath = null;
  setStatus({ current: null, queued: 0, cancelling: false, finishedAt: Date.now() });
  if (count > 0) raise(pageEvents.refresh);
}

export async function answerFolderSyncConfirm(approve: boolean): Promise<void> {
  const userId = user;
  if (userId === null) return;
  setStatus({ confirm: null });
  if (approve) await invokeNative("folder_sync_approve", { userId });
  else await invokeNative("folder_sync_skip", { userId, current: null });
}

// The user's yes to storing synced files unencrypted, for this account on this computer.
export function uploadHeldUnencrypted(): void {
  const userId = user;
  if (userId === null) return;
  choosePlainUploads(userId, true);
  setStatus({ held: 0 });
  void runSyncQueue(userId);
}

export async function cancelFolderSync(): Promise<void> {
  const userId = user;
  if (userId === null) return;
  cancelled = true;
  queue = [];
  setStatus({ queued: 0, confirm: null, cancelling: running, held: 0 });
  await invokeNative("folder_sync_skip", { userId, current: running ? currentPath : null }).catch(() => {});
}

export const listSyncedFolders = (userId: string): Promise<SyncedFolder[]> => invokeNative("folder_sync_list", { userId });

export const previewSyncedFolder = (userId: string, path: string): Promise<FolderPreview> =>
  invokeNative("folder_sync_preview", { userId, path });

export const addSyncedFolder = (userId: string, path: string, importExisting: boolean): Promise<null> =>
  invokeNative("folder_sync_add", { userId, path, importExisting });

export const removeSyncedFolder = (userId: string, path: string): Promise<null> => invokeNative("folder_sync_remove", { userId, path });

export const listImportedFiles = (userId: string): Promise<ImportedFile[]> => invokeNative("folder_sync_imported", { userId });

export async function forgetSyncedFiles(userId: string, paths: string[]): Promise<void> {
  await invokeNative("folder_sync_forget", { userId, paths });
  raise(syncedFilesChangedEvent);
}
