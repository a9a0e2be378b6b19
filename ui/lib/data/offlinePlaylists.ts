// Playlists made available offline as a whole: each of their tracks is downloaded, with the
// progress told as notices, and tracks added later follow (when this computer adds them, and at
// each start of a session). Which playlists are offline is kept with the local copy, so it goes
// at sign-out with it.
import { getBackendClient } from "../backend";
import { pageEvents } from "../events";
import { downloadForOffline, isOnThisComputer } from "../trackAccess";
import { isOffline, offlineText } from "./connection";
import { keep, readKept } from "./localCopy";
import { loadPlaylistQueue } from "./playlists";
import { onBackendWrite } from "./writes";

const listKey = "offline-playlists";

export const offlinePlaylistText = {
  make: "Make available offline",
  progress: (done: number, all: number) => `Downloading for offline: ${done} of ${all}`,
  done: "Playlist available offline ✓",
  partly: (failed: number) => `Playlist available offline, except ${failed} ${failed === 1 ? "track" : "tracks"} that could not be downloaded`,
  empty: "This playlist has no tracks to download yet.",
} as const;

const notice = (text: string): void => {
  window.dispatchEvent(new CustomEvent(pageEvents.notice, { detail: text }));
};

async function signedInUser(): Promise<string | null> {
  return (await getBackendClient().auth.getSession()).data.session?.user.id ?? null;
}

async function marked(userId: string): Promise<string[]> {
  const kept = await readKept<string[]>(userId, listKey);
  return Array.isArray(kept?.data) ? kept.data.filter((id) => typeof id === "string") : [];
}

// One download at a time per playlist; a second ask while one runs waits for it.
const running = new Map<string, Promise<void>>();

// Downloads what of the playlist is not on this computer yet. `tell`: notices of the progress.
export function followPlaylist(playlistId: string, tell: boolean): Promise<void> {
  const known = running.get(playlistId);
  if (known) return known;
  const run = (async () => {
    const queue = await loadPlaylistQueue(getBackendClient(), playlistId);
    const missing = queue.filter((t) => !isOnThisComputer(t.id));
    if (tell && queue.length === 0) return notice(offlinePlaylistText.empty);
    let failed = 0;
    for (const [i, track] of missing.entries()) {
      if (tell) notice(offlinePlaylistText.progress(i + 1, missing.length));
      if ((await downloadForOffline(track.id)) !== null) failed++;
    }
    if (tell) notice(failed ? offlinePlaylistText.partly(failed) : offlinePlaylistText.done);
  })().finally(() => running.delete(playlistId));
  running.set(playlistId, run);
  return run;
}

export async function makePlaylistOffline(playlistId: string): Promise<void> {
  if (isOffline()) return notice(offlineText);
  const userId = await signedInUser();
  if (!userId) return;
  const list = await marked(userId);
  if (!list.includes(playlistId)) keep(userId, listKey, [...list, playlistId]);
  await followPlaylist(playlistId, true);
}

// The offline playlists catch up with tracks added since they were last followed.
export async function followOfflinePlaylists(): Promise<void> {
  const userId = await signedInUser();
  if (!userId || isOffline()) return;
  for (const id of await marked(userId)) await followPlaylist(id, false).catch(() => {});
}

const addedTo = /\/api\/playlists\/([0-9a-fA-F-]{36})\/tracks\/?(?:\?|$)/;

if (typeof window !== "undefined") {
  onBackendWrite((method, url) => {
    const m = method === "POST" ? addedTo.exec(url) : null;
    if (!m) return;
    const id = m[1]!.toLowerCase();
    void signedInUser().then(async (userId) => {
      if (userId && (await marked(userId)).includes(id)) await followPlaylist(id, false);
    });
  });
  window.addEventListener(pageEvents.backOnline, () => void followOfflinePlaylists());
}
