"use client";
// Pieces the share dialogs have in common: the layer over the page, its top line, a switch, the PIN
// field, the status line, and the classes they are drawn with.
import type { ReactNode } from "react";
import { Dialog } from "@/components/library/Dialog";
import { pinInput } from "@/lib/sharing/rules";

export function DialogLayer({ label, onClose, children }: { label: string; onClose: () => void; children: ReactNode }) {
  return (
    <Dialog label={label} onClose={onClose} layer="z-[100]" className="w-full max-w-md text-white">
      {children}
    </Dialog>
  );
}

export function Switch({ label, note, on, onChange, disabled }: { label: string; note?: string; on: boolean; onChange: (on: boolean) => void; disabled?: boolean }) {
  return (
    <div className="flex items-start justify-between gap-4 py-2">
      <div>
        <p className="text-sm text-white">{label}</p>
        {note && <p className="text-xs text-white/50">{note}</p>}
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={label}
        disabled={disabled}
        onClick={() => onChange(!on)}
        className={`relative mt-0.5 h-6 w-10 shrink-0 rounded-full transition disabled:opacity-50 ${on ? "bg-emerald-500" : "bg-white/15"}`}
      >
        <span className={`absolute top-0.5 h-5 w-5 rounded-full bg-white transition-all ${on ? "left-[18px]" : "left-0.5"}`} />
      </button>
    </div>
  );
}

export const section = "mt-5 border-t border-white/10 pt-4";
export const heading = "text-sm font-semibold text-white";
export const note = "mt-0.5 text-xs text-white/50";
export const input = "w-full rounded-lg border border-white/10 bg-white/[0.06] px-3 py-2 text-sm text-white outline-none placeholder:text-white/30 focus:border-white/40";
export const button = "rounded-full bg-white px-4 py-1.5 text-sm font-medium text-black transition hover:bg-white/90 disabled:cursor-not-allowed disabled:opacity-50";
export const quiet = "rounded-full border border-white/15 px-3 py-1.5 text-xs text-white/80 transition hover:bg-white/10 disabled:opacity-50";

export function Avatar({ url, name }: { url: string | null; name: string }) {
  if (url) return <img src={url} alt="" className="h-8 w-8 rounded-full object-cover" />;
  return (
    <span aria-hidden className="flex h-8 w-8 items-center justify-center rounded-full bg-white/10 text-xs font-medium uppercase">
      {name.replace(/^@/, "").charAt(0) || "?"}
    </span>
  );
}

// The dialog's top line: its title and what it shares, an action (Save) and the close button.
export function DialogHeader({ title, subtitle, closeLabel, onClose, children, action }: {
  title: string;
  subtitle: string;
  closeLabel: string;
  onClose: () => void;
  children?: ReactNode;
  action?: ReactNode;
}) {
  return (
    <div className="flex items-start justify-between gap-3">
      <div className="min-w-0">
        <h2 className="text-base font-semibold">{title}</h2>
        <p className="truncate text-sm text-white/60">{subtitle}</p>
        {children}
      </div>
      <div className="flex items-center gap-2">
        {action}
        <button type="button" aria-label={closeLabel} className="h-8 w-8 rounded-full text-white/60 hover:bg-white/10" onClick={onClose}>
          ✕
        </button>
      </div>
    </div>
  );
}

// A link's four-digit PIN, digits only as typed.
export function PinField({ value, onChange }: { value: string; onChange: (pin: string) => void }) {
  return (
    <input
      aria-label="PIN"
      inputMode="numeric"
      placeholder="0000"
      value={value}
      onChange={(e) => onChange(pinInput(e.target.value))}
      className={`${input} w-28 text-center tracking-[0.4em]`}
    />
  );
}

// The last action's failure or what it did.
export function StatusLine({ error, result }: { error: string | null; result: string | null }) {
  if (!error && !result) return null;
  return (
    <p role={error ? "alert" : "status"} className={`mt-4 text-sm ${error ? "text-red-300" : "text-emerald-300"}`}>
      {error ?? result}
    </p>
  );
}
