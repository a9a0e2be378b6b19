// What the player keeps in local storage: the volume, the shuffle switch and each user's recent plays.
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
