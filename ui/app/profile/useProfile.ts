"use client";
import { useState } from "react";
import { usePlayer } from "@/components/player/PlayerProvider";
import { usePhoto } from "@/components/settings/usePhoto";
import { getBackendClient } from "@/lib/backend";
import { useCachedQuery } from "@/lib/cache";
import { loadOwnProfile, loadPlayable, type OwnProfileRecord } from "@/lib/data/profile";
import type { RankedTrack } from "@/lib/site";
import { avatarUrl } from "@/lib/trackFacts";
import type { Period } from "./text";

export const useProfileRecord = () => useCachedQuery("profile", loadOwnProfile);

// What the profile page holds: the photo being changed, the period of the top tracks, and playing
// them; the stored photo shows until one is uploaded here.
export function useProfile(record: OwnProfileRecord) {
  const player = usePlayer();
  const { profile, stats, featured } = record;
  const photo = usePhoto(profile?.avatar_path ?? null);
  const [period, setPeriod] = useState<Period>("week");
  const avatar = photo.path ? `${avatarUrl(photo.path)}?v=${photo.version}` : null;
  const top: RankedTrack[] = stats ? stats[`top_tracks_${period}`] : [];

  const playTop = async (index: number) => {
    const ids = top.map((t) => t.id);
    const rows = await loadPlayable(getBackendClient(), ids);
    const start = rows.findIndex((r) => r.id === ids[index]);
    if (start >= 0) player.playTracks(rows, start, "profile");
  };
  const playFeatured = () => {
    if (featured) player.playTracks([featured], 0, "profile");
  };

  return { photo, avatar, period, setPeriod, top, playTop, playFeatured };
}
