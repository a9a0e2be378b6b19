"use client";
// The player bar. Playback is not built yet: there is nothing to show.
export default function PlayerBar() {
  return null;
}
