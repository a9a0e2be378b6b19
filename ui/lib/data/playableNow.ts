// Which tracks play while the backend cannot be reached: those with their bytes on this computer
// (an offline download or a synced folder's original). The others are shown as not playable now,
// and pressing one says why instead of waiting for a connection.
import { isOnThisComputer, useDownloadsVersion } from "../trackAccess";
import { useOffline } from "./connection";

export const notPlayableText = "You're offline. This track isn't on this computer, so it can't play until Velmor is back online.";
export const notPlayableLabel = "Not available offline";

// Why the track cannot play now, or null when it can.
export function whyNotPlayable(trackId: string, offline: boolean, onThisComputer: (id: string) => boolean = (id) => isOnThisComputer(id)): string | null {
  return offline && !onThisComputer(trackId) ? notPlayableText : null;
}

// What of a queue the player may start: only what plays now, the pressed track first among them,
// or a refusal with its reason when the pressed track itself cannot play.
export function playableQueue<T extends { id: string }>(
  tracks: readonly T[],
  index: number,
  offline: boolean,
  onThisComputer: (id: string) => boolean = (id) => isOnThisComputer(id),
): { tracks: T[]; index: number } | { refused: string } {
  if (!offline) return { tracks: [...tracks], index };
  const pressed = tracks[index];
  const why = pressed ? whyNotPlayable(pressed.id, offline, onThisComputer) : null;
  if (why) return { refused: why };
  const kept = tracks.filter((t) => onThisComputer(t.id));
  return { tracks: kept, index: Math.max(0, pressed ? kept.indexOf(pressed) : 0) };
}

// For rows: the reason a track cannot play now, following the connection and the downloads.
export function useNotPlayable(): (trackId: string) => string | null {
  const offline = useOffline();
  useDownloadsVersion();
  return (trackId) => whyNotPlayable(trackId, offline);
}
