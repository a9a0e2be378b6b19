// Where a track's bytes come from: the synced original, the offline copy, the backend's object as a
// signed URL, or the backend's encrypted object through the native stream. Also the offline
// downloads of the pages, which share this module's caches.
import { useEffect, useState } from "react";
import { getBackendClient } from "./backend";
import { pageEvents, raise } from "./events";
import type { EncryptionInfo, OfflineEntry as NativeOfflineEntry, OpenArgs, SourceArg } from "./commands";
import type { TrackRecord } from "./data/tracks";
import { toError } from "./errors";
import { invokeNative } from "./native";

export const accessText = {
  noTrack: "Couldn't load this track. Check your connection.",
  noConnection: "Couldn't reach Velmor. Check your connection.",
  noGrant: "The owner hasn't unlocked this track for you yet. It will play once they next open Velmor.",
  noEncryption: "Couldn't load this track's encryption details.",
  grantChanged: "This track changed since it was shared. It will play once the owner next opens Velmor.",
  signInFirst: "Sign in first.",
  notFound: "Couldn't find this track.",
  notOwner: "Only the track's owner can change web playback.",
  notEncrypted: "This track isn't encrypted — it already plays on the web.",
  notUnlocked: "This track isn't unlocked for you yet. Try again in a moment.",
  notReadable: "Couldn't read this track. Check your connection.",
} as const;

export const webPlaybackUnavailableText = "This track is end-to-end encrypted. Turn on web playback in its menu to play it on the web.";
export const canSaveSharedTracks = true;

export const trackColumns =
  "id, user_id, title, artist, format, storage_path, original_filename, encryption_version, key_id, file_id, wrapped_file_key, chunk_size, plaintext_size, web_storage_path";

// The columns of a tracks row this module reads.
export type AccessTrack = Pick<TrackRecord, "id" | "user_id" | "storage_path"> &
  Partial<
    Pick<
      TrackRecord,
      | "title"
      | "artist"
      | "format"
      | "original_filename"
      | "encryption_version"
      | "key_id"
      | "file_id"
      | "wrapped_file_key"
      | "chunk_size"
      | "plaintext_size"
      | "web_storage_path"
    >
  >;

export interface KeyGrant {
  track_id: string;
  file_id: string;
  recipient_key_id: string;
  wrapped_key: string;
}

export type { EncryptionInfo, SourceArg };

// A download as the offline manifest keeps it: the row and grant stored at download time.
export interface OfflineEntry extends NativeOfflineEntry {
  track: AccessTrack | null;
  grant: KeyGrant | null;
}

// Signed-URL lifetimes in seconds.
export const plainUrlSeconds = 3600;
export const remoteStreamSeconds = 21600;

const grantsKey = (userId: string) => `velmor-key-grants-${userId}`;

const records = new Map<string, AccessTrack>();
let syncedTrackIds = new Set<string>();
let offlineEntries = new Map<string, OfflineEntry>();
let offlineUser: string | null = null;

const fail = (text: string): never => {
  throw new Error(text);
};
const notice = (text: string) => window.dispatchEvent(new CustomEvent(pageEvents.notice, { detail: text }));

export function isEncryptedTrack(track: Pick<AccessTrack, "storage_path" | "encryption_version">): boolean {
  return (track.encryption_version !== null && track.encryption_version !== undefined) || (track.storage_path ?? "").endsWith(".velm");
}

// The signed-in user as the client's last authentication event named it; until the first event,
// the client's session is asked.
let knownUser: string | null | undefined;

export async function currentUserId(): Promise<string | null> {
  if (knownUser !== undefined) return knownUser;
  try {
    const { data } = await getBackendClient().auth.getSession();
    return data.session?.user.id ?? null;
  } catch {
    return null;
  }
}

export async function getTrackRecord(trackId: string, refresh = false): Promise<AccessTrack | null> {
  if (refresh) records.delete(trackId);
  const cached = records.get(trackId);
  if (cached) return cached;
  const client = getBackendClient();
  let row: AccessTrack | null = null;
  try {
    const { data, error } = await client.from("tracks").select(trackColumns).eq("id", trackId).maybeSingle();
    if (!error && data) row = data as AccessTrack;
  } catch {
    // asked again through the procedure
  }
  if (!row) {
    try {
      const { data, error } = await client.rpc("get_accessible_tracks", { p_track_ids: [trackId] });
      if (!error && Array.isArray(data) && data.length > 0) row = data[0] as AccessTrack;
    } catch {
      // none
    }
  }
  if (row) records.set(trackId, row);
  return row;
}

export function forgetTrackRecord(trackId: string): void {
  records.delete(trackId);
}

function readGrantCopy(userId: string): Record<string, KeyGrant> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(grantsKey(userId)) ?? "{}");
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Record<string, KeyGrant>) : {};
  } catch {
    return {};
  }
}

export async function fetchKeyGrant(track: Pick<AccessTrack, "id">, userId: string): Promise<KeyGrant | null> {
  const copy = readGrantCopy(userId);
  let answer: { data: unknown; error: unknown };
  try {
    answer = await getBackendClient()
      .from("track_key_grants")
      .select("track_id, file_id, recipient_key_id, wrapped_key")
      .eq("track_id", track.id)
      .eq("recipient_user_id", userId)
      .limit(1);
  } catch (error) {
    answer = { data: null, error };
  }
  if (answer.error) return copy[track.id] ?? null;
  const grant = Array.isArray(answer.data) && answer.data.length > 0 ? (answer.data[0] as KeyGrant) : null;
  if (grant) copy[track.id] = grant;
  else delete copy[track.id];
  try {
    localStorage.setItem(grantsKey(userId), JSON.stringify(copy));
  } catch {
    // the copy is only a fall-back
  }
  return grant;
}

export async function grantFor(track: AccessTrack, userId: string): Promise<KeyGrant | null> {
  if (track.user_id === userId) return null;
  return (await fetchKeyGrant(track, userId)) ?? fail(accessText.noGrant);
}

export function buildEncryptionInfo(track: AccessTrack, grant: KeyGrant | null): EncryptionInfo {
  if (!track.file_id || !track.key_id) fail(accessText.noEncryption);
  if (grant && grant.file_id !== track.file_id) fail(accessText.grantChanged);
  return {
    fileId: track.file_id as string,
    keyId: track.key_id as string,
    wrappedFileKey: track.wrapped_file_key,
    chunkSize: track.chunk_size,
    plaintextSize: track.plaintext_size,
    grant: grant ? { wrappedKey: grant.wrapped_key, recipientKeyId: grant.recipient_key_id } : null,
  };
}

export async function signedTrackUrl(path: string, seconds: number): Promise<string> {
  let url: string | undefined;
  try {
    const { data, error } = await getBackendClient().storage.from("tracks").createSignedUrl(path, seconds);
    if (!error) url = data?.signedUrl;
  } catch {
    // reported below
  }
  return url || fail(accessText.noConnection);
}

export function isSyncedTrack(trackId: string): boolean {
  return syncedTrackIds.has(trackId);
}

const playbackOpen = (args: OpenArgs) => invokeNative("playback_open", { args });

export async function openForPlayback(trackId: string): Promise<string | null> {
  const userId = await currentUserId();
  if (!userId) return null;
  if (syncedTrackIds.has(trackId)) {
    try {
      return await playbackOpen({ userId, trackId, format: null, source: { kind: "synced" }, encryption: null });
    } catch {
      // The original moved: play the next source silently.
      syncedTrackIds.delete(trackId);
      raise(pageEvents.downloadsChanged);
    }
  }
  try {
    const entry = offlineEntries.get(trackId);
    if (entry?.track) {
      const row = entry.track;
      let encryption: EncryptionInfo | null = null;
      if (isEncryptedTrack(row)) {
        const grant = row.user_id === userId ? null : (entry.grant ?? readGrantCopy(userId)[trackId] ?? null);
        encryption = buildEncryptionInfo(row, grant);
      }
      return await playbackOpen({ userId, trackId, format: row.format ?? null, source: { kind: "local", file: entry.file }, encryption });
    }
    const row = (await getTrackRecord(trackId)) ?? fail(accessText.noTrack);
    if (!isEncryptedTrack(row)) return await signedTrackUrl(row.storage_path, plainUrlSeconds);
    const grant = await grantFor(row, userId);
    const url = await signedTrackUrl(row.storage_path, remoteStreamSeconds);
    return await playbackOpen({
      userId,
      trackId,
      format: row.format ?? null,
      source: { kind: "remote", url },
      encryption: buildEncryptionInfo(row, grant),
    });
  } catch (error) {
    notice(toError(error).message);
    return null;
  }
}

// --- offline downloads ---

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
  if (isEncryptedTrack(track)) return "velm";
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
    const grant = isEncryptedTrack(row) ? await grantFor(row, userId) : null;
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

export interface WebCopySource {
  userId: string;
  track: AccessTrack;
  source: SourceArg;
  encryption: EncryptionInfo;
}

export async function webCopySource(trackId: string): Promise<WebCopySource> {
  const userId = (await currentUserId()) ?? fail(accessText.signInFirst);
  const track = (await getTrackRecord(trackId, true)) ?? fail(accessText.noTrack);
  if (track.user_id !== userId) fail(accessText.notOwner);
  if (!isEncryptedTrack(track)) fail(accessText.notEncrypted);
  const entry = offlineEntries.get(trackId);
  const source: SourceArg = entry
    ? { kind: "local", file: entry.file }
    : { kind: "remote", url: await signedTrackUrl(track.storage_path, remoteStreamSeconds) };
  return { userId, track, source, encryption: buildEncryptionInfo(track, null) };
}

export function webPlayablePath(track: Pick<AccessTrack, "storage_path" | "encryption_version" | "web_storage_path">): string | null {
  return isEncryptedTrack(track) ? (track.web_storage_path ?? null) : track.storage_path;
}

// --- lifetime ---

let started = false;

export function startTrackAccess(): void {
  if (started || typeof window === "undefined") return;
  started = true;
  void refreshDownloads();
  getBackendClient().auth.onAuthStateChange((event, session) => {
    knownUser = session?.user?.id ?? null;
    if (event !== "SIGNED_IN" && event !== "SIGNED_OUT") return;
    records.clear();
    // Outside the client's own callback: it holds its session lock while listeners run.
    setTimeout(() => {
      void refreshDownloads();
      void refreshSyncedTracks();
    }, 0);
  });
  window.addEventListener(pageEvents.syncedFilesChanged, () => void refreshSyncedTracks());
}

startTrackAccess();
