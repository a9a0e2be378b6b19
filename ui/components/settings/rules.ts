// The pure rules of the settings sections, kept apart so they are checked without a page.
export const dayMs = 86_400_000;
export const nameChangeDays = 30;
export const largestPhotoBytes = 20_971_520;
export const shortestPassword = 8;

// Days until the user name may change again; 0 when it may change now.
export function daysLeft(changedAt: string | null | undefined, now = Date.now()): number {
  if (!changedAt) return 0;
  const since = (now - new Date(changedAt).getTime()) / dayMs;
  return Math.max(0, Math.ceil(nameChangeDays - since));
}

// A secret in groups of four, the last possibly shorter.
export const groupSecret = (secret: string) => (secret.match(/.{1,4}/g) ?? []).join(" ");

export const digitsOnly = (typed: string, most = 6) => typed.replace(/\D/g, "").slice(0, most);

export type PasswordRefusal = "short" | "mismatch";

// What the password form refuses before asking the backend, in the order it checks.
export function passwordRefusal(next: string, confirmation: string): PasswordRefusal | null {
  if (next.length < shortestPassword) return "short";
  if (next !== confirmation) return "mismatch";
  return null;
}

export const crossfadeLabel = (seconds: number) => (seconds === 0 ? "Off" : `${seconds}s`);

// The gain a pointer at height `y` sets on a slider spanning `top`..`top + height`.
export function gainAt(y: number, top: number, height: number, maxGain = 12): number {
  const f = Math.min(1, Math.max(0, (y - top) / height));
  const raw = (2 * (1 - f) - 1) * maxGain;
  const g = Math.floor(raw * 2 + 0.5) / 2;
  return Math.abs(g) <= 0.5 ? 0 : g;
}

export const gainLabel = (gain: number) => (gain > 0 ? `+${gain}` : String(gain));

// Where the knob stands, as a share of the height from the bottom.
export const knobShare = (gain: number, maxGain = 12) => (gain / maxGain + 1) / 2;

export interface DeviceInfo {
  os?: string | null;
  os_version?: string | null;
  model?: string | null;
  arch?: string | null;
}

export function bugReportMail(address: string, version: string, device: DeviceInfo | null, userAgent: string): string {
  const os = device ? [device.os, device.os_version].filter((part) => part).join(" ") : userAgent;
  const body = [
    "What happened?",
    "",
    "",
    "What did you expect?",
    "",
    "",
    "—",
    `App: Velmor desktop ${version}`,
    `OS: ${os}`,
    `Device: ${device?.model || "unknown"} (${device?.arch || "unknown"})`,
  ].join("\n");
  const subject = `Bug report — Velmor desktop ${version}`;
  return `mailto:${address}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

export const deletionPrompts = {
  first: "Delete your account? This permanently removes all your tracks, playlists, and share links. This cannot be undone.",
  second: 'Are you absolutely sure? Type "delete" in the next step.',
  typed: 'Type "delete" to confirm:',
};

export interface Asker {
  confirm(message: string): Promise<boolean>;
  prompt(message: string): Promise<string | null>;
}

// Whether the user went through all three deletion questions.
export async function confirmsDeletion(ask: Asker): Promise<boolean> {
  if (!(await ask.confirm(deletionPrompts.first))) return false;
  if (!(await ask.confirm(deletionPrompts.second))) return false;
  return (await ask.prompt(deletionPrompts.typed)) === "delete";
}
