// The texts and orders the library pages share: durations, sizes, formats, names and sorting.
import { formatExtension, formatLabel } from "@/lib/audioFormats";

export { formatExtension, formatLabel };
// 125 reads 2:05; nothing for 0 or none.
export function durationText(seconds: number | null | undefined): string {
  if (!seconds || seconds <= 0) return "";
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

const mebibyte = 1_048_576;

// Kilobytes below one mebibyte, else megabytes with one decimal; nothing for 0 or none.
export function sizeText(bytes: number | null | undefined): string {
  if (!bytes || bytes <= 0) return "";
  if (bytes < mebibyte) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / mebibyte).toFixed(1)} MB`;
}

export function downloadName(title: string | null | undefined, format: string | null | undefined): string {
  return `${title || "track"}.${formatExtension(format)}`;
}

export function bitrateQuality(kbps: number): "low" | "fair" | "high" {
  if (kbps < 128) return "low";
  if (kbps < 256) return "fair";
  return "high";
}

// The part of a picked file's name after its last ".", lower-cased and reduced to at most 8
// letters and digits, so that a file name can never reach into the object path; the fallback when
// nothing is left.
export function objectExtension(fileName: string, fallback: "jpg" | "mp3"): string {
  const dot = fileName.lastIndexOf(".");
  const tail = (dot >= 0 ? fileName.slice(dot + 1) : fileName).toLowerCase().replace(/[^a-z0-9]/g, "").slice(0, 8);
  return tail || fallback;
}

let numbers: Intl.NumberFormat | null = null;

// A count as the user's language writes numbers: "100,000", "100.000", "100 000".
export function countText(count: number, locale?: string): string {
  if (locale !== undefined) return new Intl.NumberFormat(locale).format(count);
  numbers ??= new Intl.NumberFormat();
  return numbers.format(count);
}

export function plural(count: number, word: string): string {
  return `${countText(count)} ${word}${count === 1 ? "" : "s"}`;
}

export type SortKey = "date_desc" | "date_asc" | "title" | "artist" | "duration" | "bpm";

export const sortKeys: { key: SortKey; label: string }[] = [
  { key: "date_desc", label: "Newest first" },
  { key: "date_asc", label: "Oldest first" },
  { key: "title", label: "Title A–Z" },
  { key: "artist", label: "Artist A–Z" },
  { key: "duration", label: "Shortest first" },
  { key: "bpm", label: "BPM (high–low)" },
];

export interface SortableTrack {
  title?: string | null;
  artist?: string | null;
  duration?: number | null;
  bpm?: number | null;
  created_at: string;
}

const compareText = (a: string | null | undefined, b: string | null | undefined) => (a ?? "").localeCompare(b ?? "");
const compareTime = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

// A stable sort: ties keep the working list's order.
export function sortTracks<T extends SortableTrack>(tracks: readonly T[], key: SortKey | string): T[] {
  const order: Record<SortKey, (a: T, b: T) => number> = {
    date_desc: (a, b) => compareTime(b.created_at, a.created_at),
    date_asc: (a, b) => compareTime(a.created_at, b.created_at),
    title: (a, b) => compareText(a.title, b.title),
    artist: (a, b) => compareText(a.artist, b.artist),
    duration: (a, b) => (a.duration ?? 0) - (b.duration ?? 0),
    bpm: (a, b) => (b.bpm ?? 0) - (a.bpm ?? 0),
  };
  return [...tracks].sort(order[key as SortKey] ?? order.date_desc);
}

// Each row's searchable text, lower-cased: title and artist joined by a character no search text
// holds, so a match never spans the two. They are made once per list, in its order, and looked
// through as one array: a lookup per row and keystroke (in a map by track) costs more than the
// matching itself at 100,000 tracks.
const searchKey = (track: SortableTrack) => `${(track.title ?? "").toLowerCase()}\u0000${(track.artist ?? "").toLowerCase()}`;

const listKeys = new WeakMap<readonly object[], readonly string[]>();

function keysOf(tracks: readonly SortableTrack[]): readonly string[] {
  let keys = listKeys.get(tracks);
  if (keys === undefined) {
    keys = tracks.map(searchKey);
    listKeys.set(tracks, keys);
  }
  return keys;
}

// Makes a list's search keys ahead of the first keystroke, which would otherwise wait for them.
export function prepareSearch(tracks: readonly SortableTrack[]): void {
  keysOf(tracks);
}

const searchNeedle = (search: string) => search.trim().toLowerCase().replaceAll("\u0000", "");

interface Matches<T> {
  tracks: readonly T[];
  keys: readonly string[];
}

function matching<T extends SortableTrack>(tracks: readonly T[], keys: readonly string[], needle: string): Matches<T> {
  const shown: T[] = [];
  const shownKeys: string[] = [];
  for (let i = 0; i < tracks.length; i++) {
    if (!keys[i]!.includes(needle)) continue;
    shown.push(tracks[i]!);
    shownKeys.push(keys[i]!);
  }
  return { tracks: shown, keys: shownKeys };
}

export function filterTracks<T extends SortableTrack>(tracks: readonly T[], search: string): readonly T[] {
  const needle = searchNeedle(search);
  if (!needle) return tracks;
  return matching(tracks, keysOf(tracks), needle).tracks;
}

// filterTracks for a search field: while the text grows, only the last matches of the same list
// are looked through, since a row holding the longer text holds the shorter one too.
export function narrowingFilter<T extends SortableTrack>(): (tracks: readonly T[], search: string) => readonly T[] {
  let last: { tracks: readonly T[]; needle: string; shown: Matches<T> | null } | null = null;
  return (tracks, search) => {
    const needle = searchNeedle(search);
    if (!needle) {
      last = { tracks, needle, shown: null };
      return tracks;
    }
    const from = last && last.tracks === tracks && last.shown && needle.includes(last.needle) ? last.shown : { tracks, keys: keysOf(tracks) };
    const shown = matching(from.tracks, from.keys, needle);
    last = { tracks, needle, shown };
    return shown.tracks;
  };
}
