"use client";
// The full-screen player: a history entry of its own, closed by back, Escape, Collapse or a swipe
// down, over a background drawn from the cover's colours (opaque: its last layer is a full
// gradient). It holds the keyboard while it is open.
import { useEffect, useRef, useState } from "react";
import { ambientColours, defaultAmbient } from "@/lib/player/ambient";
import { formatTime } from "@/lib/player/controls";
import { playerText } from "@/lib/player/text";
import type { QueueTrack } from "@/lib/player/types";
import { isEncrypted } from "@/lib/trackFacts";
import { RepeatButton, Transport, VolumeControls } from "./controls";
import { ChevronDownIcon } from "./icons";
import { usePlayerPosition, type Player } from "./PlayerProvider";
import Scrubber from "./Scrubber";
import TrackCover from "./TrackCover";
import WaveformCanvas from "./WaveformCanvas";
import { useLayer } from "@/components/layers";

export const fullscreenMark = "velmorFullscreen";
const swipeClosePx = 60;

export function ambientBackground([c1, c2, c3]: readonly string[]): string {
  return [
    `linear-gradient(to bottom, rgba(0,0,0,0.1), transparent, rgba(0,0,0,0.7))`,
    `radial-gradient(90% 60% at 0% 0%, rgb(${c1}) 0%, transparent 70%)`,
    `radial-gradient(90% 60% at 100% 100%, rgb(${c3}) 0%, transparent 70%)`,
    `radial-gradient(100% 70% at 50% 40%, rgb(${c2}) 0%, transparent 75%)`,
    `linear-gradient(160deg, rgb(${c1}), rgb(${c2}) 50%, rgb(${c3}))`,
  ].join(", ");
}

function Times() {
  const position = usePlayerPosition();
  return <span className="tabular-nums">{formatTime(position)}</span>;
}

export default function FullScreenPlayer({
  player,
  track,
  close,
  waveformFailed,
  failWaveform,
}: {
  player: Player;
  track: QueueTrack;
  close(): void;
  waveformFailed: boolean;
  failWaveform(): void;
}) {
  const [colours, setColours] = useState<readonly string[]>(defaultAmbient);
  const coverSize = useCoverSize();
  const touchStart = useRef<number | null>(null);
  const closeRef = useRef(close);
  closeRef.current = close;

  useEffect(() => {
    history.pushState({ [fullscreenMark]: true }, "");
    const onPop = () => closeRef.current();
    window.addEventListener("popstate", onPop);
    return () => window.removeEventListener("popstate", onPop);
  }, []);

  const layer = useRef<HTMLDivElement>(null);
  useLayer(layer, () => dismiss());

  useEffect(() => {
    let live = true;
    if (!track.cover_art_url) setColours(defaultAmbient);
    else void ambientColours(track.cover_art_url).then((c) => live && setColours(c));
    return () => {
      live = false;
    };
  }, [track.cover_art_url]);

  // Closing by hand also takes back the history entry it pushed.
  function dismiss() {
    close();
    requestAnimationFrame(() => {
      if ((history.state as Record<string, unknown> | null)?.[fullscreenMark]) history.back();
    });
  }

  return (
    <div
      ref={layer}
      role="dialog"
      aria-modal="true"
      aria-label={playerText.fullScreenTitle}
      className="fixed inset-0 z-[60] flex flex-col overflow-y-auto text-white"
      style={{ background: ambientBackground(colours) }}
      onTouchStart={(e) => (touchStart.current = e.touches[0]?.clientY ?? null)}
      onTouchEnd={(e) => {
        const start = touchStart.current;
        touchStart.current = null;
        const end = e.changedTouches[0]?.clientY;
        if (start !== null && end !== undefined && end - start > swipeClosePx) dismiss();
      }}
    >
      <header className="flex items-center justify-between px-6 pt-4 [@media(min-height:760px)]:pt-10">
        <button type="button" aria-label={playerText.collapse} onClick={dismiss} className="rounded-full p-2 hover:bg-white/10">
          <ChevronDownIcon className="h-6 w-6" />
        </button>
        <h2 className="text-sm font-semibold uppercase tracking-wide text-white/80">{playerText.fullScreenTitle}</h2>
        <span className="w-10" />
      </header>
      <div className="mx-auto flex w-full max-w-md flex-1 flex-col items-center justify-center gap-5 px-6 pb-4">
        <TrackCover track={track} size={coverSize} className="rounded-2xl shadow-2xl" />
        <div className="w-full text-center">
          <p className="truncate text-xl font-semibold">{track.title || playerText.untitled}</p>
          <p className="truncate text-white/70">{track.artist || playerText.unknownArtist}</p>
        </div>
        <div className="w-full">
          {player.currentSignedUrl && !waveformFailed ? (
            <WaveformCanvas
              url={player.currentSignedUrl}
              trackId={track.id}
              audio={player.audioRef.current}
              height={64}
              onSeek={player.seek}
              onFail={failWaveform}
              share={!isEncrypted(track)}
            />
          ) : (
            <Scrubber large />
          )}
          <div className="mt-1 flex justify-between text-xs text-white/60">
            <Times />
            <span className="tabular-nums">{formatTime(player.duration)}</span>
          </div>
        </div>
        <div className="flex items-center gap-4">
          <Transport player={player} large />
          <RepeatButton player={player} />
        </div>
        <VolumeControls player={player} sliderWidth={160} />
      </div>
    </div>
  );
}

// The cover gives way in a short window, so that the controls under it stay in sight: 280 pixels
// where there is room, down to 120 in the smallest window.
function coverFor(height: number): number {
  return Math.max(120, Math.min(280, height - 400));
}

function useCoverSize(): number {
  const [size, setSize] = useState(() => coverFor(typeof window === "undefined" ? 1000 : window.innerHeight));
  useEffect(() => {
    const update = () => setSize(coverFor(window.innerHeight));
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);
  return size;
}
