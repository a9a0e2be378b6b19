// The table "tracks": one row per track, and the reads of the signed-in user's own tracks.
import type { SupabaseClient } from "@supabase/supabase-js";
import { rowsOf, type BackendAnswer } from "./answer";

export interface TrackRecord {
  id: string;
  user_id: string;
  title: string;
  artist: string | null;
  album: string | null;
  year: number | null;
  // Whole seconds.
  duration: number | null;
  // kbit/s.
  bitrate: number | null;
  bpm: number | null;
  // Upper case as stored at upload, such as "MP3".
  format: string | null;
  file_size: number;
  storage_path: string;
  cover_art_path: string | null;
  original_filename: string;
  content_hash: string | null;
  encryption_version: number | null;
  key_id: string | null;
  file_id: string | null;
  wrapped_file_key: string | null;
  chunk_size: number | null;
  plaintext_size: number | null;
  encrypted_size: number | null;
  web_storage_path: string | null;
  web_enabled_at: string | null;
  is_public: boolean;
  view_count: number;
  download_count: number;
  source_track_id: string | null;
  // ISO 8601, which sorts by time as text.
  created_at: string;
}

// The columns the library lists read.
export const trackListColumns = [
  "id", "user_id", "title", "artist", "album", "year", "duration", "bitrate", "bpm", "format", "file_size",
  "storage_path", "cover_art_path", "original_filename", "encryption_version", "web_storage_path", "is_public",
  "view_count", "download_count", "created_at",
] as const;

export type TrackListRow = Pick<TrackRecord, (typeof trackListColumns)[number]>;

// The user's own tracks, newest first. Filtered by owner: rows the backend shows the user from
// others (public tracks) are not part of the library.
export async function loadOwnTracks(
  client: SupabaseClient,
  userId: string,
  options: { limit?: number } = {},
): Promise<TrackListRow[]> {
  return (await ownTracksQuery(client, userId, options.limit)).rows;
}

// The newest `limit` of the user's own tracks and how many the user has in all.
export async function loadOwnTracksCounted(client: SupabaseClient, userId: string, limit: number): Promise<{ rows: TrackListRow[]; total: number }> {
  return ownTracksQuery(client, userId, limit, true);
}

async function ownTracksQuery(client: SupabaseClient, userId: string, limit?: number, counted = false) {
  const table = client.from("tracks");
  const columns = trackListColumns.join(", ");
  let query = (counted ? table.select(columns, { count: "exact" }) : table.select(columns))
    .eq("user_id", userId)
    .order("created_at", { ascending: false });
  if (limit !== undefined) query = query.limit(limit);
  const answer = (await query) as BackendAnswer<TrackListRow[]> & { count?: number | null };
  const rows = rowsOf(answer);
  return { rows, total: answer.count ?? rows.length };
}
