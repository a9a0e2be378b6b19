// Shared looks of the account pages.
export const card = "rounded-2xl border border-white/10 bg-white/[0.04] p-6 ring-1 ring-inset ring-white/5 backdrop-blur-md";
export const label = "mb-1.5 block text-xs font-medium text-white/70";
export const field =
  "w-full rounded-lg border bg-white/[0.06] px-3 py-2.5 text-sm text-white placeholder:text-white/30 outline-none transition focus:border-white/40";
export const fieldBorder = (bad: boolean) => (bad ? "border-red-500/70" : "border-white/10");
export const primaryButton =
  "w-full rounded-full bg-white px-4 py-2.5 text-sm font-medium text-black transition hover:bg-white/90 disabled:cursor-not-allowed disabled:opacity-50";
export const quietButton = "text-sm text-white/60 underline-offset-4 transition hover:text-white hover:underline disabled:opacity-50";
export const title = "text-2xl font-semibold tracking-tight text-white";
export const subtitle = "mt-2 text-sm text-white/60";
