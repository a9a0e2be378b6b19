"use client";
import { useEffect, useRef } from "react";
import { usePlayer } from "@/components/player/PlayerProvider";
import { pageEvents, raise } from "@/lib/events";

// One preview audio element, made on first use, that stops when the page is left or the main
// player starts.
export function usePreview(onStop: () => void) {
  const audio = useRef<HTMLAudioElement | null>(null);
  const { isPlaying } = usePlayer();
  const stop = useRef(onStop);
  stop.current = onStop;

  useEffect(() => {
    if (isPlaying) audio.current?.pause();
  }, [isPlaying]);
  useEffect(
    () => () => {
      audio.current?.pause();
      audio.current?.removeAttribute("src");
    },
    [],
  );

  const start = async (url: string, onEnd: () => void, endOnPause: boolean) => {
    if (!audio.current) audio.current = new Audio();
    const element = audio.current;
    element.src = url;
    element.onended = () => onEnd();
    element.onpause = endOnPause ? () => onEnd() : null;
    raise(pageEvents.previewPlay);
    await element.play();
  };
  const pause = () => audio.current?.pause();
  return { start, pause };
}
