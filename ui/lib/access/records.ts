// The track rows and the signed-in user that playback, grants and downloads read: each row is
// fetched once a page load (by the owner's select, else the sharing procedure) and signed URLs of
// the private "tracks" bucket are made here.
import { getBackendClient } from "../backend";
import type { TrackRecord } from "../data/tracks";
import { accessText, fail } from "./text";

export const trackColumns =
  "id, user_id, title, artist, format, storage_path, original_filename, encryption_version, key_id, file_id, wrapped_file_key, chunk_size, plaintext_size, web_storage_path";

// The columns of a tracks row these modules read.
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

// Signed-URL lifetimes in seconds.
export const plainUrlSeconds = 3600;
export const remoteStreamSeconds = 21600;

const records = new Map<string, AccessTrack>();

// The signed-in user as the client's last authentication event named it; until the first event,
// the client's session is asked.
let knownUser: string | null | undefined;

export function setKnownUser(userId: string | null): void {
  knownUser = userId;
}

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

// After a sign-in or sign-out every row may read differently.
export function forgetTrackRecords(): void {
  records.clear();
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
