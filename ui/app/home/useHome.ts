"use client";
import { useEffect } from "react";
import { usePlayer } from "@/components/player/PlayerProvider";
import { useRecentPlays } from "@/components/library/RecentStrip";
import { queueEntry } from "@/components/library/queue";
import { useCachedQuery } from "@/lib/cache";
import { loadHome, type HomeData } from "@/lib/data/library";
import { markFirstDrawn } from "@/lib/firstDrawn";
import { text } from "./text";

export function greetingName(profile: HomeData["profile"]): string {
  return profile?.display_name || profile?.username || "there";
}

export function greetingLine(hour: number, profile: HomeData["profile"]): string {
  return `${text.greeting(hour)}, ${greetingName(profile)}`;
}

export function useHome() {
  const query = useCachedQuery("home", loadHome);
  const data = query.data;
  const recent = useRecentPlays(10);
  const player = usePlayer();
  const drawn = (data?.tracks.length ?? 0) > 0;
  useEffect(() => {
    if (drawn) markFirstDrawn("velmor:home-rows");
  }, [drawn]);
  return {
    data,
    failed: data === null && query.error !== null,
    recent,
    greeting: greetingLine(new Date().getHours(), data?.profile ?? null),
    playRecent: (index: number) => player.playTracks(recent, index, "home"),
    playAdded: (index: number) => data && player.playTracks(data.tracks.map(queueEntry), index, "home"),
  };
}
