"use client";
// Host of the "Share encrypted" dialog; it lives outside the session guard, so a dialog opened
// from any page stays until it is closed.
import { useSyncExternalStore } from "react";
import EncryptedShareDialog from "./EncryptedShareDialog";
import { closeEncryptedShare, openShare, subscribeShare } from "./shareHost";

export { openEncryptedShare } from "./shareHost";

export default function EncryptedShareHost() {
  const open = useSyncExternalStore(subscribeShare, openShare, () => null);
  if (!open) return null;
  return <EncryptedShareDialog key={open.track.id} track={open.track} onWebLink={open.onWebLink} onClose={closeEncryptedShare} />;
}
