import { countText } from "@/components/library/format";
import { monthText } from "@/lib/dates";
export const text = {
  back: "Search",
  loadFailed: "Couldn't load this profile",
  loadHint: "Check your connection and try again.",
  notFound: "User not found",
  noOne: (name: string) => `There's no one called @${name}.`,
  private: "This profile is private.",
  memberSince: (when: string) => `Member since ${monthText(when)}`,
  playlists: "Playlists",
  topTracks: "Top Tracks",
  topPlaylists: "Top Playlists",
  hours: "Hours Listened",
  hoursCount: (n: number) => `${countText(n)} ${n === 1 ? "hour" : "hours"}`,
  untitled: "Untitled",
  untitledPlaylist: "Untitled playlist",
  plays: (n: number) => `${countText(n)} ${n === 1 ? "play" : "plays"}`,
  tracks: (n: number) => `${countText(n)} ${n === 1 ? "track" : "tracks"}`,
  saves: (n: number) => `${countText(n)} ${n === 1 ? "save" : "saves"}`,
  featured: "Featured",
  play: "Play",
  pause: "Pause",
  saveToLibrary: "Save to library",
  save: "Save",
  saving: "Saving…",
  saved: "Saved",
  toggle: "Toggle",
  loading: "Loading…",
  cantPlay: "Couldn't play this track.",
  signInTrack: "Sign in to save this track.",
  signIn: "Sign in to save.",
  cantSave: "Couldn't save.",
  cantLoadPlaylist: "Couldn't load this playlist.",
};

export const duration = (seconds: number | null | undefined) =>
  seconds && seconds > 0 ? `${Math.floor(seconds / 60)}:${String(Math.floor(seconds % 60)).padStart(2, "0")}` : "";
