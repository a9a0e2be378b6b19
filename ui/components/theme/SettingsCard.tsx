import type { ReactNode } from "react";

// The card every settings section stands in.
export default function SettingsCard({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section aria-label={title} className="rounded-2xl border border-white/10 bg-white/[0.04] p-6 ring-1 ring-inset ring-white/5 backdrop-blur-md">
      <h2 className="text-sm font-medium text-white">{title}</h2>
      {children}
    </section>
  );
}
