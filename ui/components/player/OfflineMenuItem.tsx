"use client";
// Stand-in until the player's offline entry lands: it offers nothing.
export default function OfflineMenuItem(_props: { trackId: string; close: () => void }) {
  return null;
}
