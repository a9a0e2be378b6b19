"use client";
import { Dialog } from "@/components/library/Dialog";
import { text } from "./text";

export default function DeleteTrackDialog({ title, onCancel, onDelete }: { title: string | null; onCancel: () => void; onDelete: () => void }) {
  const heading = text.deleteHeading(title || text.untitled);
  return (
    <Dialog label={heading} onClose={onCancel}>
      <h2 className="text-base font-semibold text-white">{heading}</h2>
      <p className="mt-1 text-sm text-white/60">{text.deleteText}</p>
      <div className="mt-5 flex justify-end gap-2">
        <button type="button" onClick={onCancel} className="rounded-full px-4 py-1.5 text-sm text-white/80 hover:bg-white/10">
          {text.cancel}
        </button>
        <button type="button" onClick={onDelete} className="rounded-full bg-red-600 px-4 py-1.5 text-sm font-medium text-white hover:bg-red-700">
          {text.delete}
        </button>
      </div>
    </Dialog>
  );
}
