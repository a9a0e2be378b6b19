"use client";
// Stand-in until the web-playback entry lands: it offers nothing.
export default function WebPlaybackMenuItem(_props: { track: { id: string; title: string | null }; onClose: () => void }) {
  return null;
}
