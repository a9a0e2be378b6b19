// Records of the profile pages: the own profile with its statistics, and other users' public profiles.
import type { SupabaseClient, User } from "@supabase/supabase-js";
import { coverUrl } from "@/lib/trackFacts";
import type { OwnProfile, ProfileStats } from "@/lib/site";
import { rowOf, rowsOf, type BackendAnswer } from "./answer";
import type { TrackRecord } from "./tracks";
import { isSiteError, site, type PublicProfile } from "@/lib/site";

export type PublicProfileRecord = PublicProfile | { found: false } | { error: true };

export async function loadPublicProfile(name: string): Promise<PublicProfileRecord> {
  try {
    return await site.getPublicProfile(name);
  } catch (reason) {
    return isSiteError(reason, 404) ? { found: false } : { error: true };
  }
}

// The own profile page's record: the site's profile and statistics, the featured track and the
// playlist shown on the profile.

export const playColumns = "id, title, artist, storage_path, format, duration, cover_art_path, encryption_version, web_storage_path";

export type PlayableTrack = Pick<
  TrackRecord,
  "id" | "title" | "artist" | "storage_path" | "format" | "duration" | "cover_art_path" | "encryption_version" | "web_storage_path"
> & { cover_art_url: string | null };

export interface ShownPlaylist {
  id: string;
  name: string;
  cover_art_path: string | null;
  track_count: number;
}

export interface OwnProfileRecord {
  profile: (OwnProfile["profile"] & { bio?: string | null }) | null;
  counts: OwnProfile["stats"] | null;
  stats: ProfileStats | null;
  featured: PlayableTrack | null;
  playlist: ShownPlaylist | null;
}

const orNull = <T>(read: Promise<T>) => read.catch(() => null);

export const withCover = (row: Omit<PlayableTrack, "cover_art_url">): PlayableTrack => ({
  ...row,
  cover_art_url: coverUrl(row.cover_art_path),
});

export async function loadOwnProfile(client: SupabaseClient, user: User): Promise<OwnProfileRecord> {
  const [own, stats, featuredId, shown] = await Promise.all([
    orNull(site.getProfile()),
    orNull(site.getProfileStats()),
    client.from("profiles").select("featured_track_id, bio").eq("id", user.id).maybeSingle(),
    client.from("playlists").select("id, name, cover_art_path").eq("user_id", user.id).eq("show_on_profile", true).limit(1).maybeSingle(),
  ]);
  const ownRow = rowOf(featuredId as BackendAnswer<{ featured_track_id: string | null; bio: string | null }>);
  const trackId = ownRow?.featured_track_id ?? null;
  const playlist = rowOf(shown as BackendAnswer<Omit<ShownPlaylist, "track_count">>);
  const [track, count] = await Promise.all([
    trackId ? client.from("tracks").select(playColumns).eq("id", trackId).maybeSingle() : null,
    playlist ? client.from("playlist_tracks").select("*", { count: "exact", head: true }).eq("playlist_id", playlist.id) : null,
  ]);
  const featured = track ? rowOf(track as BackendAnswer<Omit<PlayableTrack, "cover_art_url">>) : null;
  return {
    // The site's profile answer may carry no bio; the own row always has it.
    profile: own?.profile ? { ...own.profile, bio: (own.profile as { bio?: string | null }).bio ?? ownRow?.bio ?? null } : null,
    counts: own?.stats ?? null,
    stats,
    featured: featured && withCover(featured),
    playlist: playlist && { ...playlist, track_count: count?.count ?? 0 },
  };
}

// The rows of these tracks that can still be read, in the order asked.
export async function loadPlayable(client: SupabaseClient, ids: string[]): Promise<PlayableTrack[]> {
  const rows = rowsOf((await client.from("tracks").select(playColumns).in("id", ids)) as BackendAnswer<Omit<PlayableTrack, "cover_art_url">[]>);
  const byId = new Map(rows.map((r) => [r.id, r]));
  return ids.flatMap((id) => (byId.has(id) ? [withCover(byId.get(id)!)] : []));
}
