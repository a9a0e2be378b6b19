// The tracks on this computer: offline copies the native side downloaded (its manifest keeps the
// row and grant of download time) and originals in synced folders.
import { useEffect, useState } from "react";
import { pageEvents, raise } from "../events";
import type { OfflineEntry as NativeOfflineEntry } from "../commands";
import { toError } from "../errors";
import { invokeNative } from "../native";
import { isEncrypted } from "../trackFacts";
import { grantFor, type KeyGrant } from "./grants";
import { currentUserId, getTrackRecord, plainUrlSeconds, signedTrackUrl, type AccessTrack } from "./records";
import { accessText, fail } from "./text";

// A download as the offline manifest keeps it: the row and grant stored at download time.
export interface OfflineEntry extends NativeOfflineEntry {
  track: AccessTrack | null;
  grant: KeyGrant | null;
}

let syncedTrackIds = new Set<string>();
let offlineEntries = new Map<string, OfflineEntry>();
let offlineUser: string | null = null;

export function isSyncedTrack(trackId: string): boolean {
  return syncedTrackIds.has(trackId);
}

// The synced original moved or went: the track plays from its next source.
export function forgetSyncedTrack(trackId: string): void {
  syncedTrackIds.delete(trackId);
  raise(pageEvents.downloadsChanged);
}

export async function refreshDownloads(): Promise<void> {
  const userId = await currentUserId();
  if (!userId) return;
  let list: OfflineEntry[] = [];
  try {
    const answer = await invokeNative("downloads_list", { userId });
    if (Array.isArray(answer)) list = answer as OfflineEntry[];
  } catch {
    // an empty list
  }
  offlineEntries = new Map(list.map((entry) => [entry.trackId, entry]));
  offlineUser = userId;
  raise(pageEvents.downloadsChanged);
}

export async function refreshSyncedTracks(): Promise<void> {
  const userId = await currentUserId();
  let ids = new Set<string>();
  if (userId) {
    try {
      const files = await invokeNative("folder_sync_local_files", { userId });
      if (Array.isArray(files)) ids = new Set(files.map((f) => f.trackId));
    } catch {
      // an empty set
    }
  }
  syncedTrackIds = ids;
  raise(pageEvents.downloadsChanged);
}

export function offlineEntryFor(trackId: string): OfflineEntry | undefined {
  return offlineEntries.get(trackId);
}

export function isOnThisComputer(trackId: string): boolean {
  return offlineEntries.has(trackId) || isSyncedTrack(trackId);
}

// The extension of the offline file: "velm" when encrypted, else the storage path's own, reduced
// to letters and digits.
export function offlineExtension(track: Pick<AccessTrack, "storage_path" | "encryption_version">): string {
  if (isEncrypted(track)) return "velm";
  const path = track.storage_path ?? "";
  const dot = path.lastIndexOf(".");
  const ext = (dot >= 0 ? path.slice(dot + 1) : path).toLowerCase().replace(/[^a-z0-9]/g, "");
  return ext || "audio";
}

export async function downloadForOffline(trackId: string): Promise<string | null> {
  const userId = await currentUserId();
  if (!userId) return accessText.signInFirst;
  if (offlineUser !== userId) await refreshDownloads();
  try {
    const row = (await getTrackRecord(trackId)) ?? fail(accessText.notFound);
    const grant = isEncrypted(row) ? await grantFor(row, userId) : null;
    const url = await signedTrackUrl(row.storage_path, plainUrlSeconds);
    const entry = await invokeNative("download_track", {
      args: { userId, trackId, url, file: `${trackId}.${offlineExtension(row)}`, track: row, grant },
    });
    offlineEntries.set(trackId, entry as OfflineEntry);
    raise(pageEvents.downloadsChanged);
    return null;
  } catch (error) {
    return toError(error).message;
  }
}

export async function removeDownload(trackId: string): Promise<void> {
  const userId = await currentUserId();
  if (!userId) return;
  try {
    await invokeNative("download_remove", { userId, trackId });
  } catch {
    // the next reload shows it again
  }
  offlineEntries.delete(trackId);
  raise(pageEvents.downloadsChanged);
}

export function useDownloadsVersion(): number {
  const [version, setVersion] = useState(0);
  useEffect(() => {
    const bump = () => setVersion((v) => v + 1);
    window.addEventListener(pageEvents.downloadsChanged, bump);
    return () => window.removeEventListener(pageEvents.downloadsChanged, bump);
  }, []);
  return version;
}
