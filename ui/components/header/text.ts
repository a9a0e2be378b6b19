import type { Href } from "@/lib/routes";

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
  accepted: "Added — listen in the Velmor iOS app ✓",
  declined: "Declined",
  wentWrong: "Something went wrong.",
  approve: "Approve",
  deny: "Deny",
};
