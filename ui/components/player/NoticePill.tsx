"use client";
// The player's short notices, in a pill above the bar.
import { LockIcon } from "./icons";

export default function NoticePill({ notice, bottom }: { notice: string | null; bottom: number }) {
  if (!notice) return null;
  return (
    <div className="pointer-events-none fixed inset-x-0 z-50 flex justify-center px-4" style={{ bottom }}>
      <div role="status" className="flex max-w-xl items-center gap-2 rounded-full bg-neutral-900 px-4 py-2 text-sm text-white shadow-lg ring-1 ring-white/10">
        <LockIcon className="h-4 w-4 shrink-0 text-white/70" />
        <span>{notice}</span>
      </div>
    </div>
  );
}
