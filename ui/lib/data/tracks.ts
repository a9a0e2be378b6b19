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

// The columns the library lists read: only what their rows show and act on. The list is read and
// kept whole (100,000 rows and more), so each column left out is one value less per row in the
// answer, in the page and in the local copy. The owner is known (each read asks for the user's own
// rows), and what playback and sharing need beyond this they read per track.
export const trackListColumns = [
  "id", "title", "artist", "album", "year", "duration", "bitrate", "bpm", "format", "file_size",
  "storage_path", "cover_art_path", "original_filename", "encryption_version", "web_storage_path", "created_at",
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

// A whole list longer than this is read in pages of this many rows: one answer of 100,000 rows
// is held at once as bytes, as text and as rows, several times what the rows alone take, and the
// engine keeps the memory of such a peak long after it is over.
export const trackPageRows = 10_000;

// The user's own tracks, newest first, read in pages. Each page starts at the time the last one
// ended, so a track added or removed while the list is read moves no other track out of it; the
// tracks of that time already read are not taken twice.
export async function loadOwnTracksPaged(
  client: SupabaseClient,
  userId: string,
  pageRows = trackPageRows,
  held?: () => readonly TrackListRow[] | null,
): Promise<TrackListRow[]> {
  const rows: TrackListRow[] = [];
  const share = repeatedTextSharer();
  const reuse = heldRowsOf(held);
  let from: { at: string; ids: Set<string> } | null = null;
  for (;;) {
    const page = await ownTracksPage(client, userId, from?.at ?? null, pageRows);
    let added = 0;
    share(page);
    reuse(page);
    for (const row of page) {
      if (from && row.created_at === from.at && from.ids.has(row.id)) continue;
      rows.push(row);
      added++;
    }
    if (page.length < pageRows) return rows;
    // More tracks of one time than a page holds: only one answer reads past them.
    if (added === 0) return heldRowsOf(held)(await loadOwnTracks(client, userId));
    const at = page[page.length - 1]!.created_at;
    const ids: Set<string> = new Set(from?.at === at ? from.ids : []);
    for (const row of page) if (row.created_at === at) ids.add(row.id);
    from = { at, ids };
  }
}

// A list read behind one already shown (from the local copy) would otherwise be built whole beside
// it: 100,000 rows twice at once. Each row of an answer that is the same as a held row, column for
// column and in the same order, is answered as the held row, so only the rows that changed are new.
// Held rows are walked in step with the answer, which mostly keeps their order; an answer's row
// out of step is found by its id.
export function heldRowsOf(held?: () => readonly TrackListRow[] | null): (rows: TrackListRow[]) => TrackListRow[] {
  let list: readonly TrackListRow[] | null = null;
  let next = 0;
  let byId: Map<string, number> | null = null;
  return (rows) => {
    list ??= held?.() ?? null;
    if (!list?.length) return rows;
    for (let i = 0; i < rows.length; i++) {
      const row = rows[i]!;
      let at = list[next]?.id === row.id ? next : -1;
      if (at < 0) {
        if (!byId) {
          byId = new Map();
          for (let j = 0; j < list.length; j++) byId.set(list[j]!.id, j);
        }
        at = byId.get(row.id) ?? -1;
        if (at < 0) continue;
      }
      next = at + 1;
      if (sameRow(list[at]!, row)) rows[i] = list[at]!;
    }
    return rows;
  };
}

function sameRow(held: TrackListRow, row: TrackListRow): boolean {
  let i = 0;
  for (const key in held) {
    const column = trackListColumns[i++];
    if (key !== column || held[key] !== row[column]) return false;
  }
  return i === trackListColumns.length;
}

// The texts many rows repeat (an artist, an album, a format) are held once: each row of an answer
// has its own copy of them.
const repeatedColumns = ["artist", "album", "format"] as const;

function repeatedTextSharer(): (rows: TrackListRow[]) => void {
  const seen = new Map<string, string>();
  return (rows) => {
    for (const row of rows) {
      for (const column of repeatedColumns) {
        const value = row[column];
        if (typeof value !== "string") continue;
        const first = seen.get(value);
        if (first === undefined) seen.set(value, value);
        else (row as Record<string, unknown>)[column] = first;
      }
    }
  };
}

// Ties in time are ordered by id, so that pages read one after another agree on their order.
async function ownTracksPage(client: SupabaseClient, userId: string, until: string | null, rows: number): Promise<TrackListRow[]> {
  let query = client
    .from("tracks")
    .select(trackListColumns.join(", "))
    .eq("user_id", userId);
  if (until !== null) query = query.lte("created_at", until);
  return rowsOf((await query.order("created_at", { ascending: false }).order("id", { ascending: false }).limit(rows)) as BackendAnswer<TrackListRow[]>);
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
