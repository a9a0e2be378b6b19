// Tags, cover and technical data of an audio file, read in the page with a lazily loaded parser.
import type { IAudioMetadata, IPicture } from "music-metadata";
import { formatLabel } from "@/lib/audioFormats";
import { lastExtension } from "./names";

export interface TrackMeta {
  title: string;
  artist: string;
  album: string;
  year: string;
}

export interface TrackInfo {
  duration: number;
  bitrate: number;
  format: string;
  bpm: number | null;
}

export interface TrackMetadata {
  meta?: TrackMeta;
  info: TrackInfo;
  coverFile: File | null;
  coverPreview: string | null;
}

type Parser = typeof import("music-metadata");
let parser: Promise<Parser> | null = null;

function loadParser(): Promise<Parser> {
  parser ??= import("music-metadata").catch((error) => {
    parser = null;
    throw error;
  });
  return parser;
}

interface ImageKind {
  type: string;
  extension: string;
}

const startsWith = (data: Uint8Array, bytes: number[], at = 0) => bytes.every((b, i) => data[at + i] === b);

// The image kind that a picture's first bytes name; what the tag claims is not trusted.
export function imageKind(data: Uint8Array): ImageKind | null {
  if (startsWith(data, [0xff, 0xd8])) return { type: "image/jpeg", extension: "jpg" };
  if (startsWith(data, [0x89, 0x50, 0x4e, 0x47])) return { type: "image/png", extension: "png" };
  if (startsWith(data, [0x47, 0x49, 0x46])) return { type: "image/gif", extension: "gif" };
  if (startsWith(data, [0x52, 0x49, 0x46, 0x46]) && startsWith(data, [0x57, 0x45, 0x42, 0x50], 8))
    return { type: "image/webp", extension: "webp" };
  return null;
}

// The front cover when one is tagged as such, else the first picture in a known image format.
export function chooseCover(pictures: readonly IPicture[] | undefined): { picture: IPicture; kind: ImageKind } | null {
  const known = (pictures ?? []).flatMap((picture) => {
    const kind = imageKind(picture.data);
    return kind ? [{ picture, kind }] : [];
  });
  return known.find(({ picture }) => /front/i.test(picture.type ?? "")) ?? known[0] ?? null;
}

export function formatName(container: string | undefined, fileName: string): string {
  return formatLabel(container || lastExtension(fileName));
}

export function describe(parsed: IAudioMetadata, fileName: string): Omit<TrackMetadata, "coverPreview"> {
  const { common, format } = parsed;
  const chosen = chooseCover(common.picture);
  return {
    meta: {
      title: common.title ?? "",
      artist: common.artist ?? "",
      album: common.album ?? "",
      year: common.year ? String(common.year) : "",
    },
    info: {
      duration: Math.round(format.duration ?? 0),
      bitrate: Math.round((format.bitrate ?? 0) / 1000),
      format: formatName(format.container, fileName),
      bpm: typeof common.bpm === "number" && Number.isFinite(common.bpm) ? Math.round(common.bpm) : null,
    },
    coverFile: chosen
      ? new File([chosen.picture.data as Uint8Array<ArrayBuffer>], `cover.${chosen.kind.extension}`, { type: chosen.kind.type })
      : null,
  };
}

export async function readTrackMetadata(file: File): Promise<TrackMetadata> {
  try {
    const { parseBlob } = await loadParser();
    const described = describe(await parseBlob(file), file.name);
    return { ...described, coverPreview: described.coverFile ? URL.createObjectURL(described.coverFile) : null };
  } catch {
    return {
      info: { duration: 0, bitrate: 0, format: formatLabel(lastExtension(file.name)), bpm: null },
      coverFile: null,
      coverPreview: null,
    };
  }
}
