// The table "user_keys": one row per user, keyed by user_id.
import type { SupabaseClient } from "@supabase/supabase-js";
import { rowOf, type BackendAnswer } from "./answer";

export interface UserKeysRecord {
  user_id: string;
  key_id: string;
  key_version: number;
  public_key: string;
  recovery_salt: string;
  recovery_wrapped_account_key: string;
}

export type RecoveryKeys = Pick<UserKeysRecord, "key_id" | "recovery_salt" | "recovery_wrapped_account_key">;

// What restoring the account key on this computer needs, or null when the user has no keys yet.
export async function loadRecoveryKeys(client: SupabaseClient, userId: string): Promise<RecoveryKeys | null> {
  const answer = await client
    .from("user_keys")
    .select("key_id, recovery_salt, recovery_wrapped_account_key")
    .eq("user_id", userId)
    .maybeSingle();
  return rowOf(answer as BackendAnswer<RecoveryKeys>);
}
