"use client";
import { Dialog } from "./Dialog";
import { bitrateQuality, durationText, formatExtension, formatLabel, sizeText } from "./format";

export interface InfoTrack {
  original_filename?: string | null;
  title?: string | null;
  artist?: string | null;
  album?: string | null;
  year?: number | null;
  format?: string | null;
  file_size?: number | null;
  bitrate?: number | null;
  duration?: number | null;
  bpm?: number | null;
}

const quality = { low: "text-red-400", fair: "text-yellow-300", high: "text-green-400" } as const;

export function infoFilename(track: InfoTrack): string {
  if (track.original_filename) return track.original_filename;
  return track.title ? `${track.title}.${formatExtension(track.format)}` : "";
}

// The facts in their order, each only when it has a value.
export function infoFacts(track: InfoTrack): { label: string; value: string; className?: string }[] {
  const facts = [
    { label: "Filename", value: infoFilename(track) },
    { label: "Title", value: track.title ?? "" },
    { label: "Artist", value: track.artist ?? "" },
    { label: "Album", value: track.album ?? "" },
    { label: "Year", value: track.year ? String(track.year) : "" },
    { label: "Format", value: formatLabel(track.format) },
    { label: "File size", value: sizeText(track.file_size) },
    {
      label: "Bitrate",
      value: track.bitrate ? `${track.bitrate} kbps` : "",
      className: track.bitrate ? quality[bitrateQuality(track.bitrate)] : undefined,
    },
    { label: "Duration", value: durationText(track.duration) },
    { label: "BPM", value: track.bpm ? String(track.bpm) : "" },
  ];
  return facts.filter((f) => f.value !== "");
}

export default function TrackInfoDialog({ track, onClose }: { track: InfoTrack; onClose: () => void }) {
  return (
    <Dialog label="Track info" onClose={onClose}>
      <div className="mb-4 flex items-center justify-between">
        <h2 className="text-base font-semibold text-white">Track info</h2>
        <button type="button" aria-label="Close" onClick={onClose} className="text-white/50 hover:text-white">
          ✕
        </button>
      </div>
      <dl className="space-y-2 text-sm">
        {infoFacts(track).map((f) => (
          <div key={f.label} className="flex justify-between gap-4">
            <dt className="text-white/50">{f.label}</dt>
            <dd className={`selectable min-w-0 break-words text-right ${f.className ?? "text-white"}`}>{f.value}</dd>
          </div>
        ))}
      </dl>
    </Dialog>
  );
}
