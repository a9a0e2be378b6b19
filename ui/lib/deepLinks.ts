// What one incoming "velmor:" or site link means: the sign-in callback, or a page to open.
import { siteHostNames } from "./settings";

export type DeepLink =
  | { kind: "callback"; code: string | null; errorDescription: string }
  | { kind: "open"; path: string };

const userName = /^[a-zA-Z0-9_]{3,20}$/;

// First path segments of the web site that are never user names.
const siteReserved = new Set([
  ".well-known", "analytics", "api", "auth", "dashboard", "download", "help", "home", "p", "playlist-share", "playlists",
  "privacy", "search", "settings", "setup-username", "share", "shares", "sign-in", "sign-up", "terms", "tracks",
  "unsubscribe",
]);

function pathSegments(pathname: string): string[] | null {
  try {
    return pathname.split("/").filter(Boolean).map(decodeURIComponent);
  } catch {
    return null;
  }
}

export function readDeepLink(text: string, siteHosts = siteHostNames()): DeepLink | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  const appForm = url.protocol === "velmor:";
  if (appForm && url.host === "auth" && url.pathname === "/callback") {
    const q = url.searchParams;
    return { kind: "callback", code: q.get("code"), errorDescription: q.get("error_description") ?? q.get("error") ?? "" };
  }
  const webForm = (url.protocol === "https:" || url.protocol === "http:") && siteHosts.includes(url.hostname);
  if (!appForm && !webForm) return null;

  const path = pathSegments(url.pathname);
  if (!path) return null;
  const segments = appForm ? [url.host, ...path].filter(Boolean) : path;
  const [first, second, third] = segments;
  const enc = encodeURIComponent;
  if (!first) return null;
  if (first === "share" && second) return { kind: "open", path: `/share/${enc(second)}` };
  if (first === "playlist-share" && second) return { kind: "open", path: `/playlist-share/${enc(second)}` };
  if (first === "p" && second) return { kind: "open", path: `/p/${enc(second)}` };

  const [name] = appForm ? (first === "u" ? [second, third] : []) : [first, second];
  if (!name || !userName.test(name) || (webForm && siteReserved.has(name))) return null;
  return { kind: "open", path: `/${enc(name)}` };
}
