"use client";
// Host of the "Share encrypted" dialog. Sharing is not built yet: no dialog is ever open.
export default function EncryptedShareHost() {
  return null;
}

// Until the encrypted-share dialog lands, its "Web link…" path is the only one.
export function openEncryptedShare(_track: { id: string }, onWebLink?: () => void): void {
  onWebLink?.();
}
