// Opening a track to play: from its synced original, its offline copy, a signed URL of a plain
// object, or the native stream of an encrypted one; and the source of an owner's web copy.
import { pageEvents } from "../events";
import type { EncryptionInfo, OpenArgs, SourceArg } from "../commands";
import { toError } from "../errors";
import { invokeNative } from "../native";
import { isEncrypted } from "../trackFacts";
import { buildEncryptionInfo, grantFor, readGrantCopy } from "./grants";
import { forgetSyncedTrack, isSyncedTrack, offlineEntryFor } from "./offline";
import { currentUserId, getTrackRecord, plainUrlSeconds, remoteStreamSeconds, signedTrackUrl, type AccessTrack } from "./records";
import { accessText, fail } from "./text";

const notice = (text: string) => window.dispatchEvent(new CustomEvent(pageEvents.notice, { detail: text }));

const playbackOpen = (args: OpenArgs) => invokeNative("playback_open", { args });

export async function openForPlayback(trackId: string): Promise<string | null> {
  try {
    return await openToPlay(trackId);
  } catch (error) {
    notice(toError(error).message);
    return null;
  }
}

// As openForPlayback, but a failure throws with its reason instead of showing it: the player
// shows it when the track is the one to play, not when it only looks ahead.
export async function openToPlay(trackId: string): Promise<string | null> {
  const userId = await currentUserId();
  if (!userId) return null;
  if (isSyncedTrack(trackId)) {
    try {
      return await playbackOpen({ userId, trackId, format: null, source: { kind: "synced" }, encryption: null });
    } catch {
      // The original moved: play the next source silently.
      forgetSyncedTrack(trackId);
    }
  }
  const entry = offlineEntryFor(trackId);
  if (entry?.track) {
    const row = entry.track;
    let encryption: EncryptionInfo | null = null;
    if (isEncrypted(row)) {
      const grant = row.user_id === userId ? null : (entry.grant ?? readGrantCopy(userId)[trackId] ?? null);
      encryption = buildEncryptionInfo(row, grant);
    }
    return await playbackOpen({ userId, trackId, format: row.format ?? null, source: { kind: "local", file: entry.file }, encryption });
  }
  const row = (await getTrackRecord(trackId)) ?? fail(accessText.noTrack);
  if (!isEncrypted(row)) return await signedTrackUrl(row.storage_path, plainUrlSeconds);
  const grant = await grantFor(row, userId);
  const url = await signedTrackUrl(row.storage_path, remoteStreamSeconds);
  return await playbackOpen({
    userId,
    trackId,
    format: row.format ?? null,
    source: { kind: "remote", url },
    encryption: buildEncryptionInfo(row, grant),
  });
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
  if (!isEncrypted(track)) fail(accessText.notEncrypted);
  const entry = offlineEntryFor(trackId);
  const source: SourceArg = entry
    ? { kind: "local", file: entry.file }
    : { kind: "remote", url: await signedTrackUrl(track.storage_path, remoteStreamSeconds) };
  return { userId, track, source, encryption: buildEncryptionInfo(track, null) };
}
