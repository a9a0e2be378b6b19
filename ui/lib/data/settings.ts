// The settings page's record: the signed-in user and the account columns of their profile.
import type { SupabaseClient, User } from "@supabase/supabase-js";
import { rowOf, type BackendAnswer } from "./answer";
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
