// Which track's "Share encrypted" dialog is open, for the one host of the page load.
export interface ShareableTrack {
  id: string;
  title: string | null;
  storage_path?: string | null;
  encryption_version?: number | null;
  web_storage_path?: string | null;
}

interface Open {
  track: ShareableTrack;
  onWebLink?: () => void;
}

let open: Open | null = null;
const listeners = new Set<() => void>();

export function openEncryptedShare(track: ShareableTrack, onWebLink?: () => void): void {
  open = { track, onWebLink };
  for (const l of listeners) l();
}

export function closeEncryptedShare(): void {
  open = null;
  for (const l of listeners) l();
}

export const openShare = () => open;

export function subscribeShare(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
