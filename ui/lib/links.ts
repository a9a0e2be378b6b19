// Links as the web site writes them, mapped onto the fixed routes of the static pages.
import { siteOrigin } from "./settings";

export { siteOrigin };

export const routeTable = [
  "/", "/home", "/dashboard", "/tracks", "/tracks/upload", "/track", "/playlists", "/playlist", "/settings",
  "/profile", "/search", "/shares", "/analytics", "/sign-in", "/sign-in/mfa", "/sign-in/forgot", "/sign-up",
  "/sign-up/check-email", "/setup-username", "/encryption", "/user", "/open",
] as const;

// Site pages whose first segment can never be a user name.
export const reservedSegments = [
  "/download", "/help", "/privacy", "/terms", "/unsubscribe", "/auth", "/p", "/share", "/playlist-share", "/api",
] as const;

export interface ResolvedLink {
  url: string;
  external: boolean;
}

const routes = new Set<string>(routeTable);
const reserved = new Set<string>(reservedSegments);
const userName = /^[A-Za-z0-9_]{3,20}$/;
const segment = "([^/]+)";

function build(route: string, own: string | null, query: string, fragment: string): ResolvedLink {
  const params = [own ?? "", query].filter((p) => p !== "").join("&");
  return { url: route + (params ? `?${params}` : "") + fragment, external: false };
}

export function resolveLink(href: string): ResolvedLink {
  if (!href.startsWith("/") || href.startsWith("//")) {
    return { url: href, external: /^(https?:|\/\/)/i.test(href) };
  }
  const hash = href.indexOf("#");
  const fragment = hash >= 0 ? href.slice(hash) : "";
  const beforeHash = hash >= 0 ? href.slice(0, hash) : href;
  const mark = beforeHash.indexOf("?");
  const query = mark >= 0 ? beforeHash.slice(mark + 1) : "";
  let path = mark >= 0 ? beforeHash.slice(0, mark) : beforeHash;
  if (path.length > 1) path = path.replace(/\/+$/, "") || "/";

  let m = path.match(new RegExp(`^/tracks/${segment}$`));
  if (m && m[1] !== "upload") return build("/track/", `id=${m[1]}`, query, fragment);
  if ((m = path.match(new RegExp(`^/playlists/${segment}$`)))) return build("/playlist/", `id=${m[1]}`, query, fragment);
  if ((m = path.match(new RegExp(`^/(share|playlist-share|p)/${segment}$`)))) {
    return build("/open/", `${m[1]}=${m[2]}`, query, fragment);
  }
  if (routes.has(path)) return build(path === "/" ? "/" : `${path}/`, null, query, fragment);
  if ((m = path.match(new RegExp(`^/${segment}(?:/${segment})?$`)))) {
    const name = m[1];
    if (userName.test(name) && !reserved.has(`/${name}`) && !routes.has(`/${name}`)) {
      return build("/user/", `id=${name}`, query, fragment);
    }
  }
  return { url: siteOrigin + href, external: true };
}

// The path the pages show and compare: one path per track and per playlist. The window opens on
// the export's file of the root route, "/index.html", which is the root route.
export function displayPath(pathname: string, id?: string | null): string {
  const trimmed = pathname === "/index.html" ? "/" : pathname.length > 1 ? pathname.replace(/\/+$/, "") || "/" : pathname;
  if (id && trimmed === "/track") return `/tracks/${id}`;
  if (id && trimmed === "/playlist") return `/playlists/${id}`;
  return trimmed;
}
