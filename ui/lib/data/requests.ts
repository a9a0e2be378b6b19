// How the pages' requests to the backend and the site go, whatever sends them (the backend client,
// the site client through the API bridge):
// - each tells the connection module whether the backend answered;
// - while the backend is known to be away, a change is refused at once ("You're offline") instead
//   of waiting for a connection;
// - an answer 401 to a request that carried the user's access token (it expired while the computer
//   slept, or the backend was restarted and no longer knows it) refreshes the session once and
//   repeats the request with the new token; only a refused refresh signs the user out;
// - a request that would go out with no user token while a user is signed in is not sent: it would
//   read as nobody and answer an empty library.
import { isNetworkFailure, noteAnswered, noteUnreachable, OfflineError, isOffline } from "./connection";

export type Send = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

export type RefreshOutcome = "refreshed" | "refused" | "unreachable";

export interface SessionRules {
  send: Send;
  // The signed-in user's access token as stored now; null when nobody is signed in.
  currentToken(): string | null;
  // Refreshes the session once.
  refresh(): Promise<RefreshOutcome>;
  signOut(): Promise<void>;
  // The public client key, which is no user's token.
  anonKey: string;
  // Told of every change the backend took.
  onWrite?(method: string, url: string): void;
}

const readMethods = new Set(["GET", "HEAD", "OPTIONS"]);

function urlOf(input: RequestInfo | URL): string {
  if (typeof input === "string") return input;
  if (input instanceof URL) return input.href;
  return input.url;
}

// The path below the origin: "/rest/v1/tracks?select=...".
function pathOf(url: string): string {
  try {
    const parsed = new URL(url, "http://localhost");
    return parsed.pathname + parsed.search;
  } catch {
    return url;
  }
}

// POSTs that only read: remote procedures that answer rows, and signed-URL requests.
export function isChange(method: string, url: string): boolean {
  if (readMethods.has(method)) return false;
  const path = pathOf(url);
  if (/^\/rest\/v1\/rpc\/get_/.test(path)) return false;
  if (/^\/storage\/v1\/object\/(sign|list)\//.test(path) || /^\/storage\/v1\/object\/list\b/.test(path)) return false;
  if (/^\/auth\/v1\//.test(path)) return false;
  return true;
}

// Requests whose 401 says the access token was refused; the sign-in endpoints answer for themselves.
function carriesUserData(url: string): boolean {
  const path = pathOf(url);
  return /^\/(rest|storage|functions)\/v1\//.test(path) || path.startsWith("/api/");
}

// Backend reads whose rows depend on who asks; public objects answer everyone alike.
function readsAsTheUser(url: string): boolean {
  const path = pathOf(url);
  return /^\/(rest|storage)\/v1\//.test(path) && !path.startsWith("/storage/v1/object/public/");
}

function bearerOf(headers: Headers): string | null {
  const value = headers.get("authorization");
  if (!value) return null;
  const match = /^Bearer\s+(.+)$/i.exec(value);
  return match ? match[1]!.trim() : null;
}

export function sessionFetch(rules: SessionRules): Send {
  let refreshing: Promise<RefreshOutcome> | null = null;
  const refreshOnce = () => {
    refreshing ??= rules.refresh().finally(() => {
      refreshing = null;
    });
    return refreshing;
  };

  const sendOnce = async (url: string, init: RequestInit): Promise<Response> => {
    try {
      const response = await rules.send(url, init);
      noteAnswered();
      return response;
    } catch (reason) {
      // An abort is the caller's own choice, not the network's.
      if (!(reason instanceof DOMException && reason.name === "AbortError")) noteUnreachable();
      throw reason;
    }
  };

  return async (input, init = {}) => {
    const request = typeof input === "object" && !(input instanceof URL) ? input : null;
    const url = urlOf(input);
    const method = (init.method ?? request?.method ?? "GET").toUpperCase();
    const headers = new Headers(init.headers ?? request?.headers);
    let body = init.body;
    if ((body === undefined || body === null) && request?.body) body = await request.clone().arrayBuffer();
    const sent: RequestInit = { ...init, method, headers, body };

    const change = isChange(method, url);
    if (change && isOffline()) throw new OfflineError();

    const userData = carriesUserData(url);
    const token = bearerOf(headers);
    if (readsAsTheUser(url) && rules.currentToken() !== null && (token === null || token === rules.anonKey)) {
      throw isOffline() ? new OfflineError() : new Error("Your session could not be renewed. Try again in a moment.");
    }

    let response = await sendOnce(url, sent);
    if (response.status === 401 && userData && token !== null && token !== rules.anonKey) {
      // Another request may have refreshed already: then this one only goes again.
      let current = rules.currentToken();
      if (current === token) {
        const outcome = await refreshOnce().catch((): RefreshOutcome => "unreachable");
        if (outcome === "refused") {
          await rules.signOut().catch(() => {});
          return response;
        }
        if (outcome === "unreachable") return response;
        current = rules.currentToken();
      }
      if (current && current !== token) {
        const again = new Headers(headers);
        again.set("authorization", `Bearer ${current}`);
        response = await sendOnce(url, { ...sent, headers: again });
      }
    }
    if (change && response.ok) rules.onWrite?.(method, url);
    return response;
  };
}

export { isNetworkFailure };
