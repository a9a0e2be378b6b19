// The key grants that let this user open a track someone else shared, with a copy in local
// storage so that an offline copy still opens, and the encryption record the native stream takes.
import { getBackendClient } from "../backend";
import type { EncryptionInfo } from "../commands";
import type { AccessTrack } from "./records";
import { accessText, fail } from "./text";

export interface KeyGrant {
  track_id: string;
  file_id: string;
  recipient_key_id: string;
  wrapped_key: string;
}

const grantsKey = (userId: string) => `velmor-key-grants-${userId}`;

export function readGrantCopy(userId: string): Record<string, KeyGrant> {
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
