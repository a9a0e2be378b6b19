// Grant wrapping for the recipients of shared tracks: the backend lists the grants this user's
// tracks still owe, the native side seals each file key for its recipient, and the rows go back.
// Only the owner's computer can do it, so every signed-in page load keeps trying.
import { getBackendClient } from "../backend";
import { loadMissingGrants, loadTrackKeys, saveGrants, type GrantItem, type MissingGrant, type TrackKeys } from "../data/keys";
import { invokeNative } from "../native";

export const upsertSliceSize = 100;
export const trackReadSliceSize = 100;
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

export async function grantSyncPass(): Promise<void> {
  const client = getBackendClient();
  const { data: auth } = await client.auth.getSession();
  const userId = auth.session?.user.id;
  if (!userId) return;

  const missing = await loadMissingGrants(client).catch(() => []);
  if (missing.length === 0) return;
  // The ids travel in the request's address, so many tracks are read a slice at a time.
  const trackIds = [...new Set(missing.map((m) => m.track_id))];
  const tracks: TrackKeys[] = [];
  for (let at = 0; at < trackIds.length; at += trackReadSliceSize) {
    tracks.push(...(await loadTrackKeys(client, trackIds.slice(at, at + trackReadSliceSize)).catch(() => [])));
  }
  const items = grantItems(missing, tracks);
  if (items.length === 0) return;

  const rows = await invokeNative("grants_wrap", { userId, items });
  for (let at = 0; at < rows.length; at += upsertSliceSize) {
    const slice = rows.slice(at, at + upsertSliceSize).map((row) => ({ ...row, granter_user_id: userId }));
    // A lost slice is found missing again by the next pass.
    await saveGrants(client, slice).catch((error: Error) => console.error("[grants] upsert failed:", error.message));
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

// Web playback (a plain copy of an encrypted track) comes with the upload pages; until then both
// switches refuse with a clear text.
const webPlaybackMissing = "Web playback isn't available in this version yet.";

export async function enableWebPlayback(_trackId: string): Promise<void> {
  throw new Error(webPlaybackMissing);
}

export async function disableWebPlayback(_trackId: string): Promise<void> {
  throw new Error(webPlaybackMissing);
}
