// The table "profiles": one row per user, whose id is the user id.
import type { SupabaseClient } from "@supabase/supabase-js";
import { rowOf, type BackendAnswer } from "./answer";

export interface ProfileRecord {
  id: string;
  username: string | null;
  display_name: string | null;
  bio: string | null;
  avatar_path: string | null;
  username_changed_at: string | null;
  password_changed_at: string | null;
  featured_track_id: string | null;
  is_public: boolean;
  show_top_tracks: boolean;
  show_top_playlists: boolean;
  show_hours: boolean;
}

// The user's name, or null when the profile is missing or has none yet.
export async function loadUsername(client: SupabaseClient, userId: string): Promise<string | null> {
  const answer = await client.from("profiles").select("username").eq("id", userId).maybeSingle();
  return rowOf(answer as BackendAnswer<Pick<ProfileRecord, "username">>)?.username || null;
}
