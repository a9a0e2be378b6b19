"use client";
// Stand-in until the share dialog lands: a dialog that only closes.
export default function ShareDialog({ trackTitle, onClose }: { trackId: string; trackTitle: string; onClose: () => void }) {
  return (
    <div role="dialog" aria-label="Share" className="fixed inset-0 z-50 flex items-center justify-center bg-black/60" onClick={onClose}>
      <p className="rounded-xl bg-neutral-900 p-6 text-sm text-white">{trackTitle}</p>
    </div>
  );
}
