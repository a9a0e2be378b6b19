// Folder sync in the pages. Not built yet: starting and stopping do nothing, so a signed-in
// session runs without it; the folder commands below reach the native side directly.
import type { FolderPreview, ImportedFile, SyncedFolder } from "../commands";
import { pageEvents, raise } from "../events";
import { invokeNative } from "../native";

export type { FolderPreview, ImportedFile, SyncedFolder } from "../commands";

export async function startFolderSync(_userId: string): Promise<void> {}

export function stopFolderSync(): void {}

export interface FolderSyncStatus {
  current: string | null;
  queued: number;
  cancelling: boolean;
  finishedAt: number;
}

const idle: FolderSyncStatus = { current: null, queued: 0, cancelling: false, finishedAt: 0 };

export const useFolderSyncStatus = (): FolderSyncStatus => idle;

export const folderSyncUser = (): string | null => null;

export async function cancelFolderSync(): Promise<void> {}

export const listSyncedFolders = (userId: string): Promise<SyncedFolder[]> => invokeNative("folder_sync_list", { userId });

export const previewSyncedFolder = (userId: string, path: string): Promise<FolderPreview> =>
  invokeNative("folder_sync_preview", { userId, path });

export const addSyncedFolder = (userId: string, path: string, importExisting: boolean): Promise<null> =>
  invokeNative("folder_sync_add", { userId, path, importExisting });

export const removeSyncedFolder = (userId: string, path: string): Promise<null> => invokeNative("folder_sync_remove", { userId, path });

export const listImportedFiles = (userId: string): Promise<ImportedFile[]> => invokeNative("folder_sync_imported", { userId });

export async function forgetSyncedFiles(userId: string, paths: string[]): Promise<void> {
  await invokeNative("folder_sync_forget", { userId, paths });
  raise(pageEvents.syncedFilesChanged);
}
