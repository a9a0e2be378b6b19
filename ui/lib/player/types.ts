// One queue entry, as the pages that start playback build it.
export interface QueueTrack {
  id: string;
  title: string;
  artist: string | null;
  storage_path: string;
  format: string | null;
  duration: number | null;
  cover_art_url: string | null;
  encryption_version: number | null;
  web_storage_path: string | null;
}
