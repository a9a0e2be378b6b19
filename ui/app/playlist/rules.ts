// The playlist page's rules that hold no state: reordering, the backdrop colour, cover checks and
// the texts of a row.
import { downloadName as trackDownloadName, formatLabel } from "@/components/library/format";
import { coverUrl } from "@/lib/trackFacts";
import type { QueueTrack } from "@/components/player/PlayerProvider";
import type { PlaylistItem, PlaylistTrack } from "@/lib/data/playlists";
import { text } from "./text";

export interface Move<T> {
  items: T[];
  selected: number | null;
}

// The dragged item ends at the drop index; a selected row follows the rows the move shifted.
export function moveItem<T>(items: readonly T[], from: number, to: number, selected: number | null): Move<T> {
  const next = [...items];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved as T);
  let sel = selected;
  if (sel !== null) {
    if (sel === from) sel = to;
    else if (from < sel && to >= sel) sel -= 1;
    else if (from > sel && to <= sel) sel += 1;
  }
  return { items: next, selected: sel };
}

export type Rgb = [number, number, number];

// The cover's average colour made vivid enough to tint the page, and bright but not glaring.
export function ambientColour([r, g, b]: Rgb): Rgb {
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const d = max - min;
  let h = 0;
  if (d !== 0) {
    if (max === r) h = 60 * (((g - b) / d) % 6);
    else if (max === g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
  }
  if (h < 0) h += 360;
  let s = max === 0 ? 0 : d / max;
  let v = max / 255;
  if (s >= 0.08) s = Math.max(s, 0.45);
  v = Math.min(0.85, Math.max(0.55, v));
  const c = v * s;
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
  const m = v - c;
  const sector = Math.floor(h / 60) % 6;
  const [r1, g1, b1] = ([[c, x, 0], [x, c, 0], [0, c, x], [0, x, c], [x, 0, c], [c, 0, x]] as const)[sector]!;
  return [Math.round((r1 + m) * 255), Math.round((g1 + m) * 255), Math.round((b1 + m) * 255)];
}

export function ambientGradient([r, g, b]: Rgb): string {
  return `radial-gradient(ellipse 60% 50% at 30% 0%, rgba(${r}, ${g}, ${b}, 0.3) 0%, rgba(${r}, ${g}, ${b}, 0.1) 45%, transparent 75%)`;
}

export const maxCoverBytes = 8_388_608;

// The page tests the size before the type; null when the file may be sent.
export function coverRefusal(file: { size: number; type: string }): string | null {
  if (file.size > maxCoverBytes) return text.imageTooLarge;
  if (!file.type.startsWith("image/")) return text.mustBeImage;
  return null;
}

export { formatLabel };

export function downloadName(track: Pick<PlaylistTrack, "title" | "format">): string {
  return trackDownloadName(track.title, track.format);
}

export function queueOf(items: readonly PlaylistItem[]): QueueTrack[] {
  return items.map(({ track: t }) => ({
    id: t.id,
    title: t.title ?? "",
    artist: t.artist,
    storage_path: t.storage_path,
    encryption_version: t.encryption_version,
    web_storage_path: t.web_storage_path,
    format: t.format,
    duration: t.duration,
    cover_art_url: coverUrl(t.cover_art_path),
  }));
}

export function firstRowOf(items: readonly PlaylistItem[], trackId: string): number {
  return Math.max(0, items.findIndex((i) => i.track_id === trackId));
}
