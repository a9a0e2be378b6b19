// The one backend client of a page load; it keeps the sign-in in local storage.
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { backendAnonKey, backendUrl } from "./settings";

export const authStorageKey = "velmor-desktop-auth";

let client: SupabaseClient | null = null;

export function getBackendClient(): SupabaseClient {
  client ??= createClient(backendUrl, backendAnonKey, {
    auth: {
      autoRefreshToken: true,
      persistSession: true,
      storageKey: authStorageKey,
      // Sign-in callbacks arrive as deep links, never in this page's address.
      detectSessionInUrl: false,
      flowType: "pkce",
    },
  });
  return client;
}
