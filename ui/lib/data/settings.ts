// The settings page's records: the signed-in user and the account columns of their profile, the
// privacy switches, and the tracks that may be featured.
import type { SupabaseClient, User } from "@supabase/supabase-js";
import type { PrivacyColumn } from "@/lib/site";
import { rowOf, rowsOf, type BackendAnswer } from "./answer";
import type { ProfileRecord } from "./profiles";

export type AccountProfile = Pick<
  ProfileRecord,
  "username" | "display_name" | "bio" | "username_changed_at" | "password_changed_at" | "avatar_path"
>;

export interface SettingsRecord {
  user: { id: string; email: string; created_at: string };
  profile: AccountProfile | null;
}

const columns = "username, display_name, bio, username_changed_at, password_changed_at, avatar_path";

export async function loadSettings(client: SupabaseClient, user: User): Promise<SettingsRecord> {
  const answer = await client.from("profiles").select(columns).eq("id", user.id).maybeSingle();
  const row = rowOf(answer as BackendAnswer<Partial<AccountProfile>>);
  const profile: AccountProfile | null = row && {
    username: row.username ?? null,
    display_name: row.display_name ?? null,
    bio: row.bio ?? null,
    username_changed_at: row.username_changed_at ?? null,
    password_changed_at: row.password_changed_at ?? null,
    avatar_path: row.avatar_path ?? null,
  };
  return { user: { id: user.id, email: user.email ?? "", created_at: user.created_at }, profile };
}

// The profile's privacy switches as stored; anything but true is off.
export type PrivacyValues = Record<PrivacyColumn, boolean>;

export async function loadPrivacy(client: SupabaseClient, user: User): Promise<PrivacyValues> {
  const answer = await client.from("profiles").select("is_public, show_top_tracks, show_top_playlists, show_hours").eq("id", user.id).maybeSingle();
  const row = rowOf(answer as BackendAnswer<Partial<Record<PrivacyColumn, unknown>>>) ?? {};
  return {
    is_public: row.is_public === true,
    show_top_tracks: row.show_top_tracks === true,
    show_top_playlists: row.show_top_playlists === true,
    show_hours: row.show_hours === true,
  };
}

// The tracks the user may pin to their profile, newest first, and the one pinned now ("" for none).
export interface FeaturedChoice {
  id: string;
  title: string | null;
  artist: string | null;
  storage_path: string;
  encryption_version: number | null;
  web_storage_path: string | null;
}

export interface FeaturedRecord {
  selected: string;
  tracks: FeaturedChoice[];
}

export async function loadFeatured(client: SupabaseClient, user: User): Promise<FeaturedRecord> {
  const [profile, list] = await Promise.all([
    client.from("profiles").select("featured_track_id").eq("id", user.id).maybeSingle(),
    client
      .from("tracks")
      .select("id, title, artist, storage_path, encryption_version, web_storage_path")
      .eq("user_id", user.id)
      .order("created_at", { ascending: false }),
  ]);
  const pinned = rowOf(profile as BackendAnswer<{ featured_track_id?: string | null }>);
  return { selected: pinned?.featured_track_id ?? "", tracks: rowsOf(list as BackendAnswer<FeaturedChoice[]>) };
}
