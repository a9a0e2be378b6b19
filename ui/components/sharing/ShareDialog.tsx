"use client";
// Stand-in until the sharing dialogs land: the same export and props, nothing shared yet.
import { Dialog } from "@/components/library/Dialog";

export default function ShareDialog({ trackTitle, onClose }: { trackId: string; trackTitle: string | null; onClose: () => void }) {
  return (
    <Dialog label="Share" onClose={onClose}>
      <p className="text-sm text-white/80">{trackTitle}</p>
      <button type="button" onClick={onClose} className="mt-4 text-sm text-white/70">Close</button>
    </Dialog>
  );
}
