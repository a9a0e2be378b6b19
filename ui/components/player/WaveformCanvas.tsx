"use client";
// The seek bar drawn from the track's waveform: read from the site, else computed from the audio
// after a short pause. The played part is a clip whose width follows the element every frame.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { formatTime } from "@/lib/player/controls";
import { boundedBytes, computeWaveformPoints, postWaveform, readWaveform, waveformBars, waveformCache } from "@/lib/player/waveform";
import { barText, seekStep } from "./barText";

export const waveformWaitMs = 300;

interface Props {
  url: string;
  trackId: string;
  audio: { currentTime: number; duration: number } | null;
  height: number;
  onSeek(seconds: number): void;
  onFail(): void;
  // Only points of a plain track may be posted: an encrypted track's would describe its plaintext.
  share: boolean;
}

// Loads the amplitude values (0..1) of a track, or calls `onFail`.
export function useWaveformValues(trackId: string, url: string, share: boolean, onFail: () => void): number[] | null {
  const [values, setValues] = useState<number[] | null>(() => waveformCache.get(trackId) ?? null);
  const failRef = useRef(onFail);
  failRef.current = onFail;

  useEffect(() => {
    const cached = waveformCache.get(trackId);
    setValues(cached ?? null);
    if (cached) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const abort = new AbortController();
    const keep = (points: number[]) => {
      const v = points.map((p) => p / 255);
      waveformCache.set(trackId, v);
      setValues(v);
    };
    (async () => {
      const read = await readWaveform(trackId, abort.signal);
      if (!live) return;
      if (read) return keep(read);
      await new Promise((resolve) => (timer = setTimeout(resolve, waveformWaitMs)));
      if (!live) return;
      const response = await fetch(url, { signal: abort.signal });
      if (!response.ok) throw new Error(`status ${response.status}`);
      const points = await computeWaveformPoints(await boundedBytes(response));
      if (!live) return;
      keep(points);
      if (share) void postWaveform(trackId, points);
    })().catch(() => live && failRef.current());
    return () => {
      live = false;
      clearTimeout(timer);
      abort.abort();
    };
  }, [trackId, url, share]);
  return values;
}

function draw(canvas: HTMLCanvasElement | null, values: number[], width: number, height: number, colour: string) {
  const ctx = canvas?.getContext("2d");
  if (!canvas || !ctx) return;
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  ctx.fillStyle = colour;
  for (const bar of waveformBars(values, width, height)) {
    ctx.beginPath();
    if (typeof ctx.roundRect === "function") ctx.roundRect(bar.x, bar.y, bar.width, bar.height, 1);
    else ctx.rect(bar.x, bar.y, bar.width, bar.height);
    ctx.fill();
  }
}

export default function WaveformCanvas({ url, trackId, audio, height, onSeek, onFail, share }: Props) {
  const values = useWaveformValues(trackId, url, share, onFail);
  const box = useRef<HTMLDivElement>(null);
  const clip = useRef<HTMLDivElement>(null);
  const unplayed = useRef<HTMLCanvasElement>(null);
  const played = useRef<HTMLCanvasElement>(null);
  const [width, setWidth] = useState(0);
  const [hover, setHover] = useState<{ x: number; time: number } | null>(null);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    setWidth(el.clientWidth);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (!values || width <= 0) return;
    draw(unplayed.current, values, width, height, "rgba(255,255,255,0.15)");
    draw(played.current, values, width, height, "rgba(255,255,255,0.65)");
  }, [values, width, height]);

  // Progress is written straight to the clip's style and the slider's value, never through a
  // render; the value only when its second changes.
  useEffect(() => {
    let frame = 0;
    let second = -1;
    const tick = () => {
      const d = audio?.duration ?? 0;
      const f = audio && Number.isFinite(d) && d > 0 ? Math.min(1, audio.currentTime / d) : 0;
      if (clip.current) clip.current.style.width = `${f * 100}%`;
      const now = Math.floor(audio?.currentTime ?? 0);
      if (box.current && now !== second) {
        second = now;
        const whole = Number.isFinite(d) && d > 0 ? Math.round(d) : 0;
        box.current.setAttribute("aria-valuenow", String(Math.min(now, whole)));
        box.current.setAttribute("aria-valuemax", String(whole));
        box.current.setAttribute("aria-valuetext", barText.positionOf(formatTime(now), formatTime(whole)));
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [audio]);

  const fractionAt = (clientX: number) => {
    const r = box.current?.getBoundingClientRect();
    return r && r.width > 0 ? Math.min(1, Math.max(0, (clientX - r.left) / r.width)) : 0;
  };
  const seekAt = (clientX: number) => {
    const d = audio?.duration ?? 0;
    if (Number.isFinite(d) && d > 0) onSeek(fractionAt(clientX) * d);
  };
  const startDrag = (clientX: number, touch: boolean) => {
    seekAt(clientX);
    const move = (e: MouseEvent | TouchEvent) => seekAt("touches" in e ? (e.touches[0]?.clientX ?? clientX) : e.clientX);
    const stop = () => {
      window.removeEventListener(touch ? "touchmove" : "mousemove", move);
      window.removeEventListener(touch ? "touchend" : "mouseup", stop);
    };
    window.addEventListener(touch ? "touchmove" : "mousemove", move);
    window.addEventListener(touch ? "touchend" : "mouseup", stop);
  };

  return (
    <div
      ref={box}
      data-testid="waveform"
      role="slider"
      tabIndex={0}
      aria-label={barText.seek}
      aria-valuemin={0}
      aria-valuemax={0}
      aria-valuenow={0}
      className="relative w-full cursor-pointer select-none rounded outline-none focus-visible:ring-2 focus-visible:ring-white/70"
      style={{ height }}
      onKeyDown={(e) => {
        const d = audio?.duration ?? 0;
        if (!audio || !Number.isFinite(d) || d <= 0) return;
        const to = e.key === "ArrowRight" ? audio.currentTime + seekStep : e.key === "ArrowLeft" ? audio.currentTime - seekStep : e.key === "Home" ? 0 : e.key === "End" ? d : null;
        if (to === null || e.ctrlKey || e.altKey || e.metaKey) return;
        e.preventDefault();
        onSeek(Math.max(0, Math.min(d, to)));
      }}
      onMouseDown={(e) => startDrag(e.clientX, false)}
      onTouchStart={(e) => startDrag(e.touches[0]?.clientX ?? 0, true)}
      onMouseMove={(e) => {
        const f = fractionAt(e.clientX);
        const d = audio?.duration ?? 0;
        setHover({ x: f * width, time: Number.isFinite(d) ? f * d : 0 });
      }}
      onMouseLeave={() => setHover(null)}
    >
      {values ? (
        <>
          <canvas ref={unplayed} className="absolute left-0 top-0" />
          <div ref={clip} className="absolute left-0 top-0 h-full overflow-hidden" style={{ width: 0 }}>
            <canvas ref={played} className="absolute left-0 top-0" />
          </div>
        </>
      ) : (
        <div className="absolute inset-x-0 top-1/2 h-0.5 -translate-y-1/2 rounded-full bg-white/15">
          <div ref={clip} className="h-full rounded-full bg-white/60" style={{ width: 0 }} />
        </div>
      )}
      {hover && (
        <>
          <div className="pointer-events-none absolute top-0 h-full w-px bg-white/70" style={{ left: hover.x }} />
          <div className="pointer-events-none absolute -top-6 -translate-x-1/2 rounded bg-black/80 px-1.5 py-0.5 text-xs text-white" style={{ left: hover.x }}>
            {formatTime(hover.time)}
          </div>
        </>
      )}
    </div>
  );
}
