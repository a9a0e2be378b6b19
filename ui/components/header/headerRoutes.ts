// Which routes stand under the library header, with their tab and whether "Upload" shows.
export type Tab = "home" | "tracks" | "playlists" | "profile" | "analytics" | "shares" | "search" | "settings";

export interface HeaderPlace {
  tab: Tab;
  upload: boolean;
}

const places: Record<string, HeaderPlace> = {
  "/home": { tab: "home", upload: true },
  "/tracks": { tab: "tracks", upload: true },
  "/playlists": { tab: "playlists", upload: true },
  "/profile": { tab: "profile", upload: true },
  "/analytics": { tab: "analytics", upload: true },
  "/shares": { tab: "shares", upload: true },
  "/search": { tab: "search", upload: true },
  "/user": { tab: "search", upload: true },
  "/settings": { tab: "settings", upload: true },
};

export function headerPlace(path: string): HeaderPlace | null {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, "") : path;
  if (/^\/playlists\/[^/]+$/.test(trimmed)) return places["/playlists"];
  return places[trimmed] ?? null;
}
