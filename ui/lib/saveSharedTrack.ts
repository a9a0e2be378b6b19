// Copies a track someone shared into the user's own library: the plaintext is read through the
// player's source (the loopback stream for an encrypted track) and uploaded as a new track.
import { getBackendClient } from "./backend";
import { pageEvents, raise } from "./events";
import { accessText, openForPlayback } from "./trackAccess";

export interface SharedTrackRow {
  id: string;
  title: string | null;
  artist: string | null;
  album: string | null;
  duration: number | null;
  bitrate: number | null;
  format: string | null;
  cover_art_path: string | null;
}

export interface SharedUploadInput {
  file: File;
  userId: string;
  meta: { title: string; artist: string; album: string; year: string };
  info: { duration: number; bitrate: number; format: string; bpm: number | null };
  coverFile: File | null;
}

export type TrackUploader = (input: SharedUploadInput) => Promise<{ trackId: string }>;

const extensions: Record<string, string> = { MP3: "mp3", WAV: "wav", M4A: "m4a", AAC: "m4a", FLAC: "flac", MP4: "m4a" };

export function sharedFileName(title: string | null, format: string | null): string {
  const base = (title || "track").replace(/[\\/:*?"<>|]/g, "_");
  return `${base}.${extensions[(format ?? "").toUpperCase()] ?? "mp3"}`;
}

export async function saveSharedTrack(track: SharedTrackRow, uploadTrack: TrackUploader): Promise<string> {
  const client = getBackendClient();
  const { data: auth } = await client.auth.getUser();
  const userId = auth.user?.id;
  if (!userId) throw new Error(accessText.signInFirst);

  const { data: earlier } = await client
    .from("tracks")
    .select("id, storage_path, encryption_version")
    .eq("user_id", userId)
    .eq("source_track_id", track.id)
    .limit(1);
  const copy = Array.isArray(earlier) && earlier.length > 0 ? (earlier[0] as { id: string; storage_path: string; encryption_version: number | null }) : null;
  // A copy stored as an encrypted object without its encryption columns cannot play: replace it.
  const usable = copy && !(copy.storage_path?.endsWith(".velm") && copy.encryption_version === null);
  if (copy && usable) return copy.id;

  const url = await openForPlayback(track.id);
  if (!url) throw new Error(accessText.notUnlocked);
  let body: Blob;
  try {
    const response = await fetch(url);
    if (!response.ok) throw new Error(String(response.status));
    body = await response.blob();
  } catch {
    throw new Error(accessText.notReadable);
  }
  const file = new File([body], sharedFileName(track.title, track.format), { type: body.type || "audio/mpeg" });
  const { trackId } = await uploadTrack({
    file,
    userId,
    meta: { title: track.title ?? "", artist: track.artist ?? "", album: track.album ?? "", year: "" },
    info: { duration: track.duration ?? 0, bitrate: track.bitrate ?? 0, format: track.format ?? "", bpm: null },
    coverFile: null,
  });
  await client.from("tracks").update({ source_track_id: track.id, cover_art_path: track.cover_art_path }).eq("id", trackId);
  if (copy) {
    try {
      await client.storage.from("tracks").remove([copy.storage_path]);
    } catch {
      // the row goes anyway
    }
    await client.from("tracks").delete().eq("id", copy.id);
  }
  raise(pageEvents.refresh);
  return trackId;
}
