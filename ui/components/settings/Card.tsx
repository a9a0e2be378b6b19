import type { ReactNode } from "react";

export function Card({ title, action, children, danger }: { title: string; action?: ReactNode; children: ReactNode; danger?: boolean }) {
  return (
    <section
      aria-label={title}
      className={`rounded-2xl border p-6 ${danger ? "border-red-500/30 bg-red-500/[0.06]" : "border-white/10 bg-white/[0.04]"}`}
    >
      <div className="mb-4 flex items-center justify-between gap-3">
        <h2 className={`text-base font-semibold ${danger ? "text-red-300" : "text-white"}`}>{title}</h2>
        {action}
      </div>
      {children}
    </section>
  );
}

export function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex justify-between gap-4 text-sm">
      <dt className="text-white/50">{label}</dt>
      <dd className="selectable truncate text-white">{children}</dd>
    </div>
  );
}

export function Banner({ text }: { text: string | null | false }) {
  return text ? <p role="status" className="mb-3 rounded-lg bg-green-500/10 px-3 py-2 text-sm text-green-300">{text}</p> : null;
}

export function Problem({ text }: { text: string | null }) {
  return text ? <p role="alert" className="mb-3 rounded-lg bg-red-500/10 px-3 py-2 text-sm text-red-300">{text}</p> : null;
}

export const inputLook =
  "w-full rounded-lg border border-white/10 bg-white/[0.06] px-3 py-2 text-sm text-white placeholder:text-white/30 outline-none focus:border-white/40";
export const buttonLook =
  "rounded-full bg-white px-4 py-2 text-sm font-medium text-black hover:bg-white/90 disabled:cursor-not-allowed disabled:opacity-50";
export const quietLook = "rounded-full border border-white/20 px-3 py-1 text-xs text-white/80 hover:bg-white/10 disabled:opacity-50";
