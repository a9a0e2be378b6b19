import { countText } from "@/components/library/format";
import { monthText } from "@/lib/dates";
export const text = {
  loadWhat: "your profile",
  changePicture: "Change profile picture",
  change: "Change",
  uploading: "Uploading…",
  fallbackName: "Your profile",
  memberSince: (when: string) => `Member since ${monthText(when)}`,
  edit: "Edit profile",
  featured: "FEATURED",
  untitled: "Untitled",
  unknownArtist: "Unknown artist",
  playFeatured: "Play featured track",
  saves: (n: number) => `★ ${countText(n)} ${n === 1 ? "person" : "people"} saved your featured track`,
  onProfile: "ON YOUR PROFILE",
  untitledPlaylist: "Untitled playlist",
  tracks: (n: number) => `${countText(n)} ${n === 1 ? "track" : "tracks"}`,
  counts: { tracks: "Tracks", playlists: "Playlists", plays: "Plays" },
  periods: ["week", "month", "year"] as const,
  topTracks: "Top Tracks",
  topPlaylists: "Top Playlists",
  hours: "Hours Listened",
  noPlays: "No plays in this period",
  noPlaylistPlays: "No playlist plays yet",
  plays: (n: number) => `${countText(n)} ${n === 1 ? "play" : "plays"}`,
};

export type Period = (typeof text.periods)[number];

export const hoursLabel = (hours: number) => `${Number.isInteger(hours) ? hours : hours.toFixed(1)} ${hours === 1 ? "hour" : "hours"}`;

export function profileName(profile: { display_name?: string | null; username?: string | null } | null): string {
  const display = profile?.display_name?.trim();
  if (display) return display;
  return profile?.username ? `@${profile.username}` : text.fallbackName;
}

export const profileInitial = (profile: { display_name?: string | null; username?: string | null } | null) =>
  (profile?.username || profile?.display_name || "?").charAt(0).toUpperCase();
