// Grant wrapping for the recipients of shared tracks: the backend lists the grants this user's
// tracks still owe, the native side seals each file key for its recipient, and the rows go back.
// Only the owner's computer can do it, so every signed-in page load keeps trying.
import { getBackendClient } from "../backend";
import { loadMissingGrants, loadTrackKeys, saveGrants, type GrantItem, type MissingGrant, type TrackKeys, type WrappedGrant } from "../data/keys";
import { invokeNative } from "../native";
import { backendAnonKey as webCopyAnonKey, backendUrl as webCopyBackendUrl } from "../settings";
import { forgetTrackRecord, webCopySource } from "../trackAccess";

export const upsertSliceSize = 100;
export const trackReadSliceSize = 100;
// Items per native call: the next batch is sealed while the rows of the one before are written.
export const wrapBatchSize = 1_000;
// Requests to the backend in flight at once within a pass.
export const requestsInFlight = 4;
export const grantSyncEveryMs = 30_000;

// Only rows whose track is still the file they name, and whose track is sealed, can be wrapped.
export function grantItems(missing: MissingGrant[], tracks: TrackKeys[]): GrantItem[] {
  const byId = new Map(tracks.map((t) => [t.id, t]));
  const items: GrantItem[] = [];
  for (const row of missing) {
    const track = byId.get(row.track_id);
    if (!track || track.file_id !== row.file_id || !track.key_id || !track.wrapped_file_key) continue;
    items.push({
      trackId: row.track_id,
      fileId: row.file_id,
      keyId: track.key_id,
      wrappedFileKey: track.wrapped_file_key,
      recipientUserId: row.recipient_user_id,
      recipientKeyId: row.recipient_key_id,
      recipientPublicKey: row.recipient_public_key,
    });
  }
  return items;
}

function slices<T>(list: T[], size: number): T[][] {
  const out: T[][] = [];
  for (let at = 0; at < list.length; at += size) out.push(list.slice(at, at + size));
  return out;
}

// Runs `work` over the jobs in order, at most `limit` at a time; answers in the jobs' order.
async function inFlight<T, R>(jobs: T[], limit: number, work: (job: T) => Promise<R>): Promise<R[]> {
  const results: R[] = new Array(jobs.length);
  let next = 0;
  const worker = async () => {
    while (next < jobs.length) {
      const at = next++;
      results[at] = await work(jobs[at]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, jobs.length) }, worker));
  return results;
}

export async function grantSyncPass(): Promise<void> {
  const client = getBackendClient();
  const { data: auth } = await client.auth.getSession();
  const userId = auth.session?.user.id;
  if (!userId) return;

  const missing = await loadMissingGrants(client).catch(() => []);
  if (missing.length === 0) return;
  // The ids travel in the request's address, so many tracks are read a slice at a time.
  const trackIds = [...new Set(missing.map((m) => m.track_id))];
  const read = await inFlight(slices(trackIds, trackReadSliceSize), requestsInFlight, (ids) => loadTrackKeys(client, ids).catch(() => []));
  const items = grantItems(missing, read.flat());
  if (items.length === 0) return;

  const save = (rows: WrappedGrant[]) =>
    inFlight(slices(rows, upsertSliceSize), requestsInFlight, (slice) =>
      // A lost slice is found missing again by the next pass.
      saveGrants(client, slice.map((row) => ({ ...row, granter_user_id: userId }))).catch((error: Error) =>
        console.error("[grants] upsert failed:", error.message),
      ),
    );
  // Sealing is the native side's work and writing the backend's: a batch is sealed while the one
  // before it is written. A failed seal fails the pass once the writes under way have ended.
  let writing: Promise<unknown> = Promise.resolve();
  try {
    for (const batch of slices(items, wrapBatchSize)) {
      const rows = await invokeNative("grants_wrap", { userId, items: batch });
      writing = writing.then(() => save(rows));
    }
  } finally {
    await writing;
  }
}

let running: Promise<void> | null = null;
let queued = false;
let started = false;

// One pass at a time; any number of requests during a pass make exactly one more.
export function runGrantSync(): Promise<void> {
  if (running) {
    queued = true;
    return running;
  }
  const loop = (async () => {
    try {
      do {
        queued = false;
        await grantSyncPass();
      } while (queued);
    } finally {
      running = null;
    }
  })();
  running = loop;
  return loop;
}

export function startGrantSync(): void {
  if (started) return;
  started = true;
  const run = () => void runGrantSync().catch(() => {});
  run();
  window.addEventListener("focus", run);
  setInterval(run, grantSyncEveryMs);
}

// Web playback: a plaintext copy of an encrypted track that plays outside this program.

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
  const client = getBackendClient();
  const { data } = await client.auth.getSession();
  const accessToken = data.session?.access_token;
  if (!accessToken) throw new Error(webPlaybackText.signInFirst);
  await invokeNative("web_copy_upload", {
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
  const client = getBackendClient();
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
