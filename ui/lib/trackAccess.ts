// Stand-in until the player's track access lands: nothing is offline, no menu entry is offered.
import { useEffect, useState } from "react";
import { pageEvents } from "./events";

interface PlayableRow {
  storage_path?: string | null;
  encryption_version?: number | null;
  web_storage_path?: string | null;
}

export function webPlayablePath(track: PlayableRow): string | null {
  const encrypted = track.encryption_version != null || (track.storage_path ?? "").endsWith(".velm");
  return encrypted ? track.web_storage_path || null : track.storage_path || null;
}

export function isOnThisComputer(_trackId: string): boolean {
  return false;
}

// Draws the caller again whenever the offline or synced-file lists change.
export function useDownloadsVersion(): number {
  const [version, setVersion] = useState(0);
  useEffect(() => {
    const bump = () => setVersion((n) => n + 1);
    window.addEventListener(pageEvents.downloadsChanged, bump);
    return () => window.removeEventListener(pageEvents.downloadsChanged, bump);
  }, []);
  return version;
}

export async function saveSharedTrack(_track: { id: string }): Promise<string> {
  throw new Error("Couldn't read this track. Check your connection.");
}
