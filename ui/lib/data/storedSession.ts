// The sign-in the backend client keeps in local storage, read without the client: without a
// connection the client would try to refresh it first, and a read must not wait for that.
import type { Session } from "@supabase/supabase-js";

export const authStorageKey = "velmor-desktop-auth";

export function storedSession(): Session | null {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(authStorageKey) ?? "null");
    if (!value || typeof value !== "object") return null;
    const session = value as Session;
    return typeof session.access_token === "string" && typeof session.refresh_token === "string" && session.user?.id ? session : null;
  } catch {
    return null;
  }
}
