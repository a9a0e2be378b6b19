// Loaders of the library pages: the signed-in user's own tracks, the home page's record and one
// track of the track page. Each read asks for the user's own rows (user_id), so rows that others
// made public never show with the owner's actions, and a failed read throws instead of answering
// an empty library.
import type { SupabaseClient, User } from "@supabase/supabase-js";
import { rowOf, rowsOf, type BackendAnswer } from "./answer";
import { heldRowsOf, loadOwnTracks, loadOwnTracksCounted, loadOwnTracksPaged, trackPageRows, type TrackListRow, type TrackRecord } from "./tracks";

// The tracks page's rows.
export type LibraryTrack = TrackListRow;

// More than a full window shows, in the list and in the grid.
export const firstTracksCount = 100;

export interface FirstTracks {
  tracks: LibraryTrack[];
  // All of the user's tracks, the first ones among them.
  total: number;
}

// All of the user's own tracks. With `onFirst`, a library longer than a window answers its newest
// tracks and the total first, so they can be shown while the whole list, read after them, arrives.
// Rows the same as those `held` answers (shown from the local copy) are answered as those.
export async function loadLibrary(
  client: SupabaseClient,
  user: User,
  onFirst?: (first: FirstTracks) => void,
  held?: () => readonly LibraryTrack[] | null,
): Promise<LibraryTrack[]> {
  if (!onFirst) return loadOwnTracksPaged(client, user.id, trackPageRows, held);
  const first = await loadOwnTracksCounted(client, user.id, firstTracksCount);
  if (first.rows.length >= first.total) return heldRowsOf(held)(first.rows);
  onFirst({ tracks: first.rows, total: first.total });
  if (first.total > trackPageRows) return loadOwnTracksPaged(client, user.id, trackPageRows, held);
  return heldRowsOf(held)(await loadOwnTracks(client, user.id));
}

export type HomeTrack = Pick<
  LibraryTrack,
  "id" | "title" | "artist" | "storage_path" | "encryption_version" | "web_storage_path" | "format" | "duration" | "cover_art_path" | "created_at"
>;

export interface HomePlaylist {
  id: string;
  name: string;
  cover_art_path: string | null;
}

export interface HomeData {
  profile: { username: string | null; display_name: string | null } | null;
  tracks: HomeTrack[];
  playlists: HomePlaylist[];
}

export async function loadHome(client: SupabaseClient, user: User): Promise<HomeData> {
  const [profile, tracks, playlists] = await Promise.all([
    client.from("profiles").select("username, display_name").eq("id", user.id).maybeSingle(),
    client
      .from("tracks")
      .select("id, title, artist, storage_path, encryption_version, web_storage_path, format, duration, cover_art_path, created_at")
      .eq("user_id", user.id)
      .order("created_at", { ascending: false })
      .limit(8),
    client.from("playlists").select("id, name, cover_art_path").eq("user_id", user.id).order("created_at", { ascending: false }).limit(8),
  ]);
  // A profile that cannot be read only costs the greeting its name.
  return {
    profile: profile.error ? null : ((profile.data as HomeData["profile"]) ?? null),
    tracks: rowsOf(tracks as BackendAnswer<HomeTrack[]>),
    playlists: rowsOf(playlists as BackendAnswer<HomePlaylist[]>),
  };
}

export type DetailTrack = Pick<
  TrackRecord,
  | "id" | "title" | "artist" | "album" | "year" | "bpm" | "format" | "duration" | "bitrate" | "file_size" | "storage_path"
  | "encryption_version" | "web_storage_path" | "cover_art_path" | "is_public" | "created_at"
>;

// null when the track is not the user's or does not exist; a failed read throws.
export async function loadTrack(client: SupabaseClient, user: User, id: string): Promise<DetailTrack | null> {
  const answer = await client
    .from("tracks")
    .select("id, title, artist, album, year, bpm, format, duration, bitrate, file_size, storage_path, encryption_version, web_storage_path, cover_art_path, is_public, created_at")
    .eq("id", id)
    .eq("user_id", user.id)
    .maybeSingle();
  return rowOf(answer as BackendAnswer<DetailTrack>);
}
