// Grant wrapping for the recipients of shared tracks. Not built yet: starting it does nothing.
export function startGrantSync(): void {}

export async function runGrantSync(): Promise<void> {}

// --- Web playback: a plaintext copy of an encrypted track that plays outside this program ---
// (imports kept with the block so that it stands on its own in this file)
import { getBackendClient as webCopyBackend } from "../backend";
import { invokeNative as invokeWebCopy } from "../native";
import { backendAnonKey as webCopyAnonKey, backendUrl as webCopyBackendUrl } from "../settings";
import { forgetTrackRecord, webCopySource } from "../trackAccess";

export const webCopyMimeTypes: Readonly<Record<string, string>> = {
  mp3: "audio/mpeg",
  wav: "audio/wav",
  wave: "audio/wav",
  m4a: "audio/mp4",
  flac: "audio/flac",
  aac: "audio/aac",
  aiff: "audio/aiff",
  aif: "audio/aiff",
  ogg: "audio/ogg",
};

export const webPlaybackText = { signInFirst: "Sign in first." };

export function webCopyContentType(extension: string): string {
  return Object.hasOwn(webCopyMimeTypes, extension) ? webCopyMimeTypes[extension] : "application/octet-stream";
}

export function webCopyExtension(track: { original_filename?: string | null; format?: string | null }): string {
  const fromName = /\.([a-z0-9]+)$/i.exec(track.original_filename ?? "");
  if (fromName) return fromName[1].toLowerCase();
  const fromFormat = (track.format ?? "").toLowerCase().replace("mpeg", "mp3");
  return /^[a-z0-9]+$/.test(fromFormat) ? fromFormat : "mp3";
}

export async function enableWebPlayback(trackId: string): Promise<void> {
  const { userId, track, source, encryption } = await webCopySource(trackId);
  if (track.web_storage_path) return;
  const extension = webCopyExtension(track);
  const path = `${userId}/web/${track.id}.${extension}`;
  const client = webCopyBackend();
  const { data } = await client.auth.getSession();
  const accessToken = data.session?.access_token;
  if (!accessToken) throw new Error(webPlaybackText.signInFirst);
  await invokeWebCopy("web_copy_upload", {
    args: {
      userId,
      trackId: track.id,
      source,
      encryption,
      path,
      contentType: webCopyContentType(extension),
      supabaseUrl: webCopyBackendUrl,
      anonKey: webCopyAnonKey,
      accessToken,
    },
  });
  const { error } = await client
    .from("tracks")
    .update({ web_storage_path: path, web_enabled_at: new Date().toISOString() })
    .eq("id", track.id);
  if (error) {
    await client.storage.from("tracks").remove([path]).catch(() => {});
    throw new Error(error.message);
  }
  forgetTrackRecord(trackId);
}

export async function disableWebPlayback(trackId: string): Promise<void> {
  const client = webCopyBackend();
  const { data, error } = await client.from("tracks").select("web_storage_path").eq("id", trackId).single();
  if (error) throw new Error(error.message);
  const path = (data as { web_storage_path: string | null }).web_storage_path;
  if (!path) return;
  // The plaintext copy goes first: were the row cleared first, a failed removal would leave an
  // unencrypted copy in storage that nothing names any more. The row keeps pointing at the copy
  // until it is gone, so turning web playback off can simply be tried again.
  const removed = await client.storage.from("tracks").remove([path]);
  if (removed.error) throw new Error(removed.error.message);
  const cleared = await client.from("tracks").update({ web_storage_path: null, web_enabled_at: null }).eq("id", trackId);
  if (cleared.error) throw new Error(cleared.error.message);
  forgetTrackRecord(trackId);
}
