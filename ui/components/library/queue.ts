import type { QueueTrack } from "@/components/player/PlayerProvider";
import { coverUrl } from "@/lib/trackFacts";

export interface QueueableTrack {
  id: string;
  title: string | null;
  artist: string | null;
  storage_path: string;
  format: string | null;
  duration: number | null;
  encryption_version: number | null;
  web_storage_path: string | null;
  cover_art_path: string | null;
}

export function queueEntry(track: QueueableTrack): QueueTrack {
  return {
    id: track.id,
    title: track.title ?? "",
    artist: track.artist,
    storage_path: track.storage_path,
    format: track.format,
    duration: track.duration,
    encryption_version: track.encryption_version,
    web_storage_path: track.web_storage_path,
    cover_art_url: coverUrl(track.cover_art_path),
  };
}
