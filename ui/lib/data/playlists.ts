// The tables "playlists", "playlist_tracks" and "playlist_collaborators" as the playlist pages read them.
import type { SupabaseClient, User } from "@supabase/supabase-js";
import { coverUrl, isEncryptedPath } from "@/lib/trackFacts";
import type { QueueTrack } from "@/lib/player/types";
import { site as defaultSite, type OwnerCard, type SiteClient } from "@/lib/site";
import { rowOf, rowsOf, type BackendAnswer } from "./answer";

export interface OwnPlaylistCard {
  id: string;
  name: string;
  created_at: string;
  cover_art_path: string | null;
  is_public: boolean;
  show_on_profile: boolean;
  track_count: number;
}

export interface SharedPlaylistCard {
  id: string;
  name: string;
  created_at: string;
  cover_art_path: string | null;
  track_count: number;
  owner_username: string | null;
}

export interface PlaylistsData {
  own: OwnPlaylistCard[];
  shared: SharedPlaylistCard[];
}

// A failed read counts as no rows: the page then shows what it could read.
function rowsOrNone<T>(answer: BackendAnswer<T[]>): T[] {
  return answer.error ? [] : (answer.data ?? []);
}

async function ownersOf(ids: string[], site: SiteClient): Promise<Record<string, OwnerCard>> {
  try {
    return (await site.playlistOwners(ids)).owners ?? {};
  } catch {
    return {};
  }
}

function countsOf(rows: { playlist_id: string }[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const row of rows) counts.set(row.playlist_id, (counts.get(row.playlist_id) ?? 0) + 1);
  return counts;
}

export async function loadPlaylists(client: SupabaseClient, user: User, site: SiteClient = defaultSite): Promise<PlaylistsData> {
  const [ownAnswer, collabAnswer] = await Promise.all([
    client
      .from("playlists")
      .select("id, name, created_at, cover_art_path, is_public, show_on_profile")
      .eq("user_id", user.id)
      .order("created_at", { ascending: false }),
    client.from("playlist_collaborators").select("playlist_id").eq("user_id", user.id),
  ]);
  const own = rowsOrNone(ownAnswer as BackendAnswer<Omit<OwnPlaylistCard, "track_count">[]>);
  const sharedIds = rowsOrNone(collabAnswer as BackendAnswer<{ playlist_id: string }[]>).map((r) => r.playlist_id);
  const shared = sharedIds.length
    ? rowsOrNone(
        (await client
          .from("playlists")
          .select("id, name, created_at, cover_art_path, user_id")
          .in("id", sharedIds)
          .order("created_at", { ascending: false })) as BackendAnswer<(Omit<SharedPlaylistCard, "track_count" | "owner_username"> & { user_id: string })[]>,
      )
    : [];
  const all = [...own, ...shared].map((p) => p.id);
  const counts = all.length
    ? countsOf(rowsOrNone((await client.from("playlist_tracks").select("playlist_id").in("playlist_id", all)) as BackendAnswer<{ playlist_id: string }[]>))
    : new Map<string, number>();
  const owners = shared.length ? await ownersOf(shared.map((p) => p.id), site) : {};
  return {
    own: own.map((p) => ({ ...p, track_count: counts.get(p.id) ?? 0 })),
    shared: shared.map(({ user_id: _owner, ...p }) => ({
      ...p,
      track_count: counts.get(p.id) ?? 0,
      owner_username: owners[p.id]?.username ?? null,
    })),
  };
}

interface QueueRow {
  position: number;
  tracks: Omit<QueueTrack, "cover_art_url"> & { cover_art_path: string | null } | null;
}

// The playlist's tracks as player entries, by position; none when the read fails.
export async function loadPlaylistQueue(client: SupabaseClient, playlistId: string): Promise<QueueTrack[]> {
  const answer = (await client
    .from("playlist_tracks")
    .select("position, tracks(id, title, artist, storage_path, encryption_version, web_storage_path, format, duration, cover_art_path)")
    .eq("playlist_id", playlistId)
    .order("position", { ascending: true })) as BackendAnswer<QueueRow[]>;
  return rowsOrNone(answer).flatMap((row) => {
    if (!row.tracks) return [];
    const { cover_art_path, ...track } = row.tracks;
    return [{ ...track, cover_art_url: coverUrl(cover_art_path) }];
  });
}

// The playlist page -----------------------------------------------------------------------------

export interface PlaylistRow {
  id: string;
  name: string;
  created_at: string;
  cover_art_path: string | null;
  user_id: string;
}

export interface PlaylistTrack {
  id: string;
  user_id: string;
  title: string | null;
  artist: string | null;
  album: string | null;
  year: number | null;
  original_filename: string | null;
  duration: number | null;
  format: string | null;
  bitrate: number | null;
  file_size: number | null;
  storage_path: string;
  cover_art_path: string | null;
  encryption_version: number | null;
  web_storage_path: null;
  created_at: string;
}

export interface PlaylistItem {
  id: string;
  position: number;
  track_id: string;
  created_at: string;
  track: PlaylistTrack;
}

export interface ProcedureRow {
  playlist_track_id: string;
  sort_position: number;
  track_id: string;
  track_user_id: string | null;
  title: string | null;
  artist: string | null;
  album: string | null;
  year?: number | null;
  original_filename?: string | null;
  duration: number | null;
  format: string | null;
  bitrate: number | null;
  file_size: number | null;
  storage_path: string;
  cover_art_path: string | null;
}

export interface PlaylistPage {
  playlist: PlaylistRow;
  items: PlaylistItem[];
  isOwner: boolean;
  canEdit: boolean;
  owner: OwnerCard | null;
  userId: string;
}

// A collaborator row without a role, or no row at all, counts as an editor; other roles may not edit.
export function mayEdit(isOwner: boolean, collaborator: { role: string | null } | null): boolean {
  if (isOwner) return true;
  const role = collaborator?.role ?? null;
  return role === null || role === "editor";
}

export function toItem(row: ProcedureRow, playlist: Pick<PlaylistRow, "created_at" | "user_id">): PlaylistItem {
  return {
    id: row.playlist_track_id,
    position: row.sort_position,
    track_id: row.track_id,
    created_at: playlist.created_at,
    track: {
      id: row.track_id,
      user_id: row.track_user_id || playlist.user_id,
      title: row.title,
      artist: row.artist,
      album: row.album,
      year: row.year ?? null,
      original_filename: row.original_filename ?? null,
      duration: row.duration,
      format: row.format,
      bitrate: row.bitrate,
      file_size: row.file_size,
      storage_path: row.storage_path,
      cover_art_path: row.cover_art_path,
      encryption_version: isEncryptedPath(row.storage_path) ? 1 : null,
      web_storage_path: null,
      created_at: playlist.created_at,
    },
  };
}

// Null when the playlist is missing or not readable by the user.
export async function loadPlaylistPage(
  client: SupabaseClient,
  user: User,
  id: string | null,
  site: SiteClient = defaultSite,
): Promise<PlaylistPage | null> {
  if (!id) return null;
  const playlist = rowOf(
    (await client.from("playlists").select("id, name, created_at, cover_art_path, user_id").eq("id", id).maybeSingle()) as BackendAnswer<PlaylistRow>,
  );
  if (!playlist) return null;
  const isOwner = playlist.user_id === user.id;
  let canEdit = true;
  let owner: OwnerCard | null = null;
  if (!isOwner) {
    const [collab, owners] = await Promise.all([
      client.from("playlist_collaborators").select("role").eq("playlist_id", id).eq("user_id", user.id).maybeSingle(),
      ownersOf([id], site),
    ]);
    canEdit = mayEdit(false, (collab as BackendAnswer<{ role: string | null }>).data ?? null);
    const entry = owners[id];
    owner = entry ? { username: entry.username ?? null, display_name: entry.display_name ?? null, avatar_path: entry.avatar_path ?? null } : null;
  }
  const answer = (await client.rpc("get_playlist_tracks", { p_playlist_id: id })) as BackendAnswer<ProcedureRow[]>;
  const items = rowsOrNone(answer).map((row) => toItem(row, playlist));
  return { playlist, items, isOwner, canEdit, owner, userId: user.id };
}

// The stored description; null when there is none or the read fails.
export async function loadDescription(client: SupabaseClient, id: string): Promise<string | null> {
  const answer = (await client.from("playlists").select("description").eq("id", id).maybeSingle()) as BackendAnswer<{ description: string | null }>;
  return answer.error ? null : (answer.data?.description ?? null);
}

export async function saveDescription(client: SupabaseClient, id: string, description: string | null): Promise<void> {
  const answer = (await client.from("playlists").update({ description }).eq("id", id)) as BackendAnswer<unknown>;
  if (answer.error) throw new Error(answer.error.message);
}

export interface TrackChoice {
  id: string;
  title: string | null;
  artist: string | null;
  cover_art_path: string | null;
}

// The user's own tracks, newest first, and the ids already in the playlist; a failed read is empty.
export async function loadTrackChoices(client: SupabaseClient, userId: string, playlistId: string): Promise<{ tracks: TrackChoice[]; inPlaylist: Set<string> }> {
  const [tracks, links] = await Promise.all([
    client.from("tracks").select("id, title, artist, cover_art_path").eq("user_id", userId).order("created_at", { ascending: false }),
    client.from("playlist_tracks").select("track_id").eq("playlist_id", playlistId),
  ]);
  return {
    tracks: rowsOrNone(tracks as BackendAnswer<TrackChoice[]>),
    inPlaylist: new Set(rowsOrNone(links as BackendAnswer<{ track_id: string }[]>).map((r) => r.track_id)),
  };
}
