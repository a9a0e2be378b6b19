"use client";
// The plain seek bar: position as a fill of the duration, with the time under the pointer.
import { useState } from "react";
import { formatTime } from "@/lib/player/controls";
import { playerText } from "@/lib/player/text";
import { usePlayer, usePlayerPosition } from "./PlayerProvider";
import { barText } from "./barText";

export default function Scrubber({ large = false }: { large?: boolean }) {
  const { duration, seek } = usePlayer();
  const position = usePlayerPosition();
  const [hover, setHover] = useState<{ x: number; time: number } | null>(null);
  const fraction = duration > 0 ? Math.min(1, position / duration) : 0;
  return (
    <div
      className={`group relative w-full ${large ? "h-3" : "h-2"} flex items-center`}
      onMouseMove={(e) => {
        const r = e.currentTarget.getBoundingClientRect();
        const f = r.width > 0 ? Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)) : 0;
        setHover({ x: f * r.width, time: f * duration });
      }}
      onMouseLeave={() => setHover(null)}
    >
      <div className="absolute inset-x-0 h-1 rounded-full bg-white/15">
        <div className="h-full rounded-full bg-white/70" style={{ width: `${fraction * 100}%` }} />
      </div>
      <div className="absolute h-3 w-3 -translate-x-1/2 rounded-full bg-white shadow" style={{ left: `${fraction * 100}%` }} />
      {hover && (
        <div className="absolute -top-7 -translate-x-1/2 rounded bg-black/80 px-1.5 py-0.5 text-xs text-white" style={{ left: hover.x }}>
          {formatTime(hover.time)}
        </div>
      )}
      <input
        type="range"
        aria-label={playerText.seek}
        aria-valuetext={barText.positionOf(formatTime(position), formatTime(duration))}
        min={0}
        max={duration > 0 ? duration : 1}
        step={0.1}
        value={Math.min(position, duration > 0 ? duration : 1)}
        onChange={(e) => seek(Number(e.target.value))}
        className="absolute inset-0 h-full w-full cursor-pointer opacity-0"
      />
    </div>
  );
}
