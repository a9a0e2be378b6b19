// Writes of the key row and the public-key read of "user_keys", and the grant rows of
// "track_key_grants" with what grant sync reads to make them.
import type { SupabaseClient } from "@supabase/supabase-js";
import type { CommittedKeys, GrantItem, WrappedGrant } from "../commands";
import { rowOf, rowsOf, type BackendAnswer } from "./answer";

export async function saveKeyRow(client: SupabaseClient, userId: string, keys: CommittedKeys): Promise<void> {
  const { error } = await client.from("user_keys").upsert({ user_id: userId, ...keys }, { onConflict: "user_id" });
  if (error) throw new Error(error.message);
}

export async function loadPublicKeyRow(client: SupabaseClient, userId: string): Promise<{ key_id: string; public_key: string | null } | null> {
  const answer = await client.from("user_keys").select("key_id, public_key").eq("user_id", userId).maybeSingle();
  return rowOf(answer as BackendAnswer<{ key_id: string; public_key: string | null }>);
}

export async function savePublicKey(client: SupabaseClient, userId: string, keyId: string, publicKey: string): Promise<void> {
  const { error } = await client.from("user_keys").update({ public_key: publicKey }).eq("user_id", userId).eq("key_id", keyId);
  if (error) throw new Error(error.message);
}

export interface MissingGrant {
  track_id: string;
  file_id: string;
  recipient_user_id: string;
  recipient_key_id: string;
  recipient_public_key: string;
}

export interface TrackKeys {
  id: string;
  file_id: string | null;
  key_id: string | null;
  wrapped_file_key: string | null;
}

export type { GrantItem, WrappedGrant };

export async function loadMissingGrants(client: SupabaseClient): Promise<MissingGrant[]> {
  const answer = await client.rpc("missing_track_key_grants");
  return rowsOf(answer as BackendAnswer<MissingGrant[]>);
}

export async function loadTrackKeys(client: SupabaseClient, trackIds: string[]): Promise<TrackKeys[]> {
  const answer = await client.from("tracks").select("id, file_id, key_id, wrapped_file_key").in("id", trackIds);
  return rowsOf(answer as BackendAnswer<TrackKeys[]>);
}

export async function saveGrants(client: SupabaseClient, rows: (WrappedGrant & { granter_user_id: string })[]): Promise<void> {
  const { error } = await client.from("track_key_grants").upsert(rows, { onConflict: "track_id,recipient_user_id" });
  if (error) throw new Error(error.message);
}
