// What the player keeps in local storage: the volume, the shuffle switch, and each user's recent plays
// and last played entry.
import type { QueueTrack } from "./types";

export const volumeKey = "velmor-volume";
export const shuffleKey = "velmor-shuffle";
// Recent plays are kept per user, so the next person to sign in on this computer never sees them.
export const recentPlayedKey = (userId: string) => `velmor-recent-played-${userId}`;
export const recentLimit = 10;

export function parseVolume(text: string | null): number {
  if (text === null || text.trim() === "") return 1;
  const v = Number(text);
  return Number.isNaN(v) ? 1 : Math.min(1, Math.max(0, v));
}

export function readSetting(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeSetting(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // settings are a convenience
  }
}

export const loadVolume = () => parseVolume(readSetting(volumeKey));
export const saveVolume = (v: number) => writeSetting(volumeKey, String(v));
export const loadShuffle = () => readSetting(shuffleKey) === "true";
export const saveShuffle = (on: boolean) => writeSetting(shuffleKey, on ? "true" : "false");

export function readRecentPlayedOf(userId: string | null): QueueTrack[] {
  if (!userId) return [];
  try {
    const list: unknown = JSON.parse(readSetting(recentPlayedKey(userId)) ?? "[]");
    return Array.isArray(list) ? (list.filter((t) => t && typeof t === "object" && typeof t.id === "string") as QueueTrack[]) : [];
  } catch {
    return [];
  }
}

export function recordRecentPlayOf(userId: string | null, track: QueueTrack): void {
  if (!userId) return;
  const list = [track, ...readRecentPlayedOf(userId).filter((t) => t.id !== track.id)].slice(0, recentLimit);
  writeSetting(recentPlayedKey(userId), JSON.stringify(list));
}

// What played last, per user: the queue, its current entry and where it stood, so that a restart
// brings it back paused there. It goes at sign-out with the user's other state.
export const lastPlayedPrefix = "velmor-last-played-";
export const lastPlayedKey = (userId: string) => `${lastPlayedPrefix}${userId}`;
// A longer queue is kept as this many entries around the current one.
export const lastPlayedLimit = 500;

export interface LastPlayed {
  queue: QueueTrack[];
  index: number;
  position: number;
  source: string | null;
}

const isEntry = (t: unknown): t is QueueTrack =>
  !!t && typeof t === "object" && typeof (t as QueueTrack).id === "string" && typeof (t as QueueTrack).title === "string";

export function parseLastPlayed(text: string | null): LastPlayed | null {
  try {
    const v = JSON.parse(text ?? "null") as Partial<LastPlayed> | null;
    if (!v || !Array.isArray(v.queue) || !v.queue.every(isEntry)) return null;
    const index = v.index;
    if (typeof index !== "number" || !Number.isInteger(index) || index < 0 || index >= v.queue.length) return null;
    const position = typeof v.position === "number" && Number.isFinite(v.position) && v.position > 0 ? v.position : 0;
    return { queue: v.queue, index, position, source: typeof v.source === "string" ? v.source : null };
  } catch {
    return null;
  }
}

// The queue cut to the limit around its current entry.
export function boundedLast(last: LastPlayed, limit = lastPlayedLimit): LastPlayed {
  if (last.queue.length <= limit) return last;
  const start = Math.max(0, Math.min(last.index - Math.floor(limit / 2), last.queue.length - limit));
  return { ...last, queue: last.queue.slice(start, start + limit), index: last.index - start };
}

export const readLastPlayed = (userId: string) => parseLastPlayed(readSetting(lastPlayedKey(userId)));

export function writeLastPlayed(userId: string, last: LastPlayed | null): void {
  if (last) {
    writeSetting(lastPlayedKey(userId), JSON.stringify(boundedLast(last)));
    return;
  }
  try {
    localStorage.removeItem(lastPlayedKey(userId));
  } catch {
    // nothing stored
  }
}

export function clearAllLastPlayed(): void {
  try {
    for (let i = localStorage.length - 1; i >= 0; i--) {
      const key = localStorage.key(i);
      if (key?.startsWith(lastPlayedPrefix)) localStorage.removeItem(key);
    }
  } catch {
    // no storage
  }
}
