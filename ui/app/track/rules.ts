// The pure rules of the track page: what the fields accept and what a save sends.
import type { TrackEdit } from "@/lib/site";

export interface Fields {
  title: string;
  artist: string;
  album: string;
  year: string;
  bpm: string;
}

// Digits only, cut to a length: 19a99x7 in a 4-digit field leaves 1999.
export function digitsOnly(value: string, max: number): string {
  return value.replace(/\D/g, "").slice(0, max);
}

export function initialFields(row: { title: string | null; artist: string | null; album: string | null; year: number | null; bpm: number | null }): Fields {
  return {
    title: row.title ?? "",
    artist: row.artist ?? "",
    album: row.album ?? "",
    year: row.year ? String(row.year) : "",
    bpm: row.bpm ? String(row.bpm) : "",
  };
}

// Empty year and BPM fields are left out, so clearing them never erases the stored value.
export function editBody(fields: Fields, coverPath: string | null, storedCoverPath: string | null, alwaysCover = false): TrackEdit {
  const body: TrackEdit = { title: fields.title, artist: fields.artist, album: fields.album };
  if (fields.year !== "") body.year = Number.parseInt(fields.year, 10);
  if (fields.bpm !== "") body.bpm = Number.parseInt(fields.bpm, 10);
  if (alwaysCover ? coverPath !== null : coverPath !== storedCoverPath) body.cover_art_path = coverPath;
  return body;
}

// The extension of a stored object path: after its last "."; "mp3" when there is none.
export function pathExtension(path: string): string {
  const dot = path.lastIndexOf(".");
  const tail = dot >= 0 ? path.slice(dot + 1) : "";
  return tail.replace(/[^A-Za-z0-9]/g, "").slice(0, 8) || "mp3";
}

export function positionText(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}
