// Typed navigation targets. A target is one of the fixed routes, optionally with a query or a
// fragment; `route` builds one with its parameters encoded. Links that come from outside (deep
// links, notification targets) go through `siteLink`, since only resolving them tells what they are.
import { routeTable } from "./links";

export type Route = (typeof routeTable)[number];

export type Href = Route | `${Route}?${string}` | `${Route}#${string}`;
export type ExternalHref = `https://${string}` | `http://${string}` | `mailto:${string}`;

declare const siteLinkBrand: unique symbol;
export type SiteLink = string & { readonly [siteLinkBrand]: true };

// Anything the router and the link component accept.
export type LinkTarget = Href | ExternalHref | SiteLink;

type ParamValue = string | number | boolean | null | undefined;
export type QueryParams = Record<string, ParamValue>;

// Parameters the pages of these routes read; other routes take any query.
export interface RouteParams {
  "/track": { id: string };
  "/playlist": { id: string };
  "/user": { id: string };
  "/open": { share: string } | { "playlist-share": string } | { p: string };
  "/sign-up/check-email": { email: string };
  "/encryption": { mode?: "restore" | "setup" | null };
  "/sign-in": { error?: string | null; error_description?: string | null };
}

type ParamsArg<R extends Route> = R extends keyof RouteParams ? [params: RouteParams[R]] : [params?: QueryParams];

// `route("/track", { id })` is "/track?id=" + the encoded id; null and undefined values are left out.
export function route<R extends Route>(path: R, ...[params]: ParamsArg<R>): Href {
  const query = new URLSearchParams();
  for (const [key, value] of Object.entries((params ?? {}) as QueryParams)) {
    if (value !== null && value !== undefined) query.set(key, String(value));
  }
  const text = query.toString();
  return text ? `${path}?${text}` : path;
}

const known = new Set<string>(routeTable);

export function isRoute(path: string): path is Route {
  return known.has(path);
}

// A link whose form is known only at run time, resolved when it is followed.
export function siteLink(href: string): SiteLink {
  return href as SiteLink;
}
