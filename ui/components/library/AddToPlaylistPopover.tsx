"use client";
// Stand-in until the library pieces land: the same export and props.
import { Dialog } from "@/components/library/Dialog";

export default function AddToPlaylistPopover({ trackTitle, onClose }: {
  trackId: string;
  trackTitle: string;
  sourcePlaylistId?: string;
  encryptedSource?: unknown;
  onClose: () => void;
}) {
  return (
    <Dialog label="Add to playlist" onClose={onClose}>
      <p className="text-sm text-white/80">{trackTitle}</p>
    </Dialog>
  );
}
