import type { Href } from "@/lib/routes";
import { dayText } from "@/lib/dates";

export const text = {
  brand: "Velmor",
  upload: "Upload",
  tabs: [
    { key: "home", label: "Home", href: "/home" },
    { key: "tracks", label: "Tracks", href: "/tracks" },
    { key: "playlists", label: "Playlists", href: "/playlists" },
    { key: "analytics", label: "Analytics", href: "/analytics" },
    { key: "shares", label: "Shares", href: "/shares" },
    { key: "search", label: "Search", href: "/search" },
    { key: "profile", label: "Profile", href: "/profile" },
  ] satisfies { key: string; label: string; href: Href }[],

  bell: "Notifications",
  panelTitle: "Notifications",
  clearAll: "Clear all",
  caughtUp: "All caught up",
  loading: "Loading…",
  empty: "No notifications yet",
  saveToLibrary: "Save to library",
  saving: "Saving…",
  saved: "Saved to your library ✓",
  couldNotSave: "Could not save.",
  view: "View",
  accept: "Accept",
  decline: "Decline",
  accepted: "Added to your library ✓",
  declined: "Declined",
  wentWrong: "Something went wrong.",
  approve: "Approve",
  deny: "Deny",
  offline: "Offline",
};

// When the shown data was last read from the backend.
export function lastUpdatedText(at: number, now = Date.now()): string {
  const minutes = Math.max(0, Math.floor((now - at) / 60_000));
  if (minutes < 1) return "Last updated just now";
  if (minutes < 60) return `Last updated ${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `Last updated ${hours} h ago`;
  const day = dayText(at, now);
  return `Last updated ${day === "Yesterday" ? "yesterday" : day}`;
}
