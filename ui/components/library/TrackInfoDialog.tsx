"use client";
// Stand-in until the library pieces land: the same export and props.
import { Dialog } from "@/components/library/Dialog";

export interface InfoTrack {
  id: string;
  title?: string | null;
  artist?: string | null;
}

export default function TrackInfoDialog({ track, onClose }: { track: InfoTrack; onClose: () => void }) {
  return (
    <Dialog label="Info" onClose={onClose}>
      <p className="text-sm text-white/80">{track.title}</p>
    </Dialog>
  );
}
