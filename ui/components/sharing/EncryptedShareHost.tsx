"use client";
// Host of the "Share encrypted" dialog. Sharing is not built yet: no dialog is ever open.
export default function EncryptedShareHost() {
  return null;
}
