// The one backend client of a page load; it keeps the sign-in in local storage. Its requests go
// through the session rules of ./data/requests; without a connection its session is the stored one,
// so a network failure never reads as a sign-out and signing out never waits for the backend.
import { createClient, type Session, type SupabaseClient } from "@supabase/supabase-js";
import { isNetworkFailure, isOffline, probe } from "./data/connection";
import { pageEvents } from "./events";
import { noteBackendWrite } from "./data/writes";
import { sessionFetch, type RefreshOutcome, type Send } from "./data/requests";
import { authStorageKey, storedSession } from "./data/storedSession";
import { backendAnonKey, backendUrl } from "./settings";

export { authStorageKey, storedSession };

let client: SupabaseClient | null = null;

// The client refreshes a session this close to its end before using it.
const refreshMarginSeconds = 90;

const needsRefresh = (session: Session) => (session.expires_at ?? Infinity) - Date.now() / 1000 < refreshMarginSeconds;

async function refreshSession(auth: SupabaseClient["auth"]): Promise<RefreshOutcome> {
  const { data, error } = await auth.refreshSession();
  if (data.session) return "refreshed";
  return error && isNetworkFailure(error) ? "unreachable" : "refused";
}

function installSessionRules(auth: SupabaseClient["auth"]) {
  const getSession = auth.getSession.bind(auth);
  const signOut = auth.signOut.bind(auth);
  const removeHere = async () => {
    // The client's own removal: it forgets the tokens and tells every listener SIGNED_OUT.
    await (auth as unknown as { _removeSession(): Promise<void> })._removeSession();
  };
  // A session to refresh is refreshed only when the backend answers; otherwise, and whenever the
  // backend is known to be away, the stored session stands as it is.
  auth.getSession = async () => {
    const stored = storedSession();
    if (stored && (isOffline() || (needsRefresh(stored) && !(await probe())))) return { data: { session: stored }, error: null };
    return getSession();
  };
  // Offline, the stored user stands: a user the backend cannot confirm is no signed-out user.
  const getUser = auth.getUser.bind(auth);
  auth.getUser = async (jwt) => {
    const stored = storedSession();
    if (!jwt && stored && isOffline()) return { data: { user: stored.user }, error: null };
    const answer = await getUser(jwt);
    if (!jwt && stored && answer.error && isNetworkFailure(answer.error)) return { data: { user: stored.user }, error: null };
    return answer;
  };
  // Signing out on this computer ends here even when the backend cannot be told.
  auth.signOut = async (options) => {
    if (isOffline() && storedSession() && options?.scope !== "others") {
      await removeHere();
      return { error: null };
    }
    const result = await signOut(options);
    if (result.error && isNetworkFailure(result.error) && options?.scope !== "others") {
      await removeHere();
      return { error: null };
    }
    return result;
  };
}

// Requests sent through `send` under the session rules of ./data/requests: the backend client's
// own, and the site's through the API bridge, so both refresh a refused token and both refuse a
// change at once while offline.
export function underSessionRules(send: Send): Send {
  return sessionFetch({
    send,
    currentToken: () => storedSession()?.access_token ?? null,
    refresh: () => refreshSession(getBackendClient().auth),
    signOut: async () => {
      await getBackendClient().auth.signOut({ scope: "local" });
    },
    anonKey: backendAnonKey,
    onWrite: noteBackendWrite,
  });
}

export function getBackendClient(): SupabaseClient {
  if (client) return client;
  const created = createClient(backendUrl, backendAnonKey, {
    auth: {
      autoRefreshToken: true,
      persistSession: true,
      storageKey: authStorageKey,
      // Sign-in callbacks arrive as deep links, never in this page's address.
      detectSessionInUrl: false,
      flowType: "pkce",
    },
    global: { fetch: underSessionRules((input, init) => fetch(input, init)) },
  });
  installSessionRules(created.auth);
  client = created;
  if (typeof window !== "undefined") {
    // The realtime socket gives up after its own retries; when the backend answers again its
    // channels join afresh on a new socket.
    window.addEventListener(pageEvents.backOnline, () => {
      if (!created.realtime.isConnected()) created.realtime.connect();
    });
  }
  return client;
}
