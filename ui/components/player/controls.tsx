"use client";
// The bar's buttons: transport, repeat, the sleep timer with its menu, mute and the volume slider.
import { useEffect, useRef, type ReactNode } from "react";
import { formatTime, keyVolume, sliderVolume, wheelVolume } from "@/lib/player/controls";
import { playerText } from "@/lib/player/text";
import { ClockIcon, NextIcon, PauseIcon, PlayIcon, PrevIcon, RepeatIcon, ShuffleIcon, SpeakerIcon } from "./icons";
import type { Player } from "./PlayerProvider";
import { barText } from "./barText";

export function IconButton({
  label,
  title,
  onClick,
  on = false,
  disabled = false,
  className = "",
  children,
}: {
  label: string;
  title?: string;
  onClick(): void;
  on?: boolean;
  disabled?: boolean;
  className?: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={title}
      aria-pressed={on || undefined}
      disabled={disabled}
      onClick={onClick}
      className={`relative flex h-9 w-9 items-center justify-center rounded-full transition disabled:opacity-30 ${
        on ? "text-emerald-400" : "text-white/70 hover:text-white"
      } ${className}`}
    >
      {children}
    </button>
  );
}

export function Transport({ player, withShuffle = true, large = false }: { player: Player; withShuffle?: boolean; large?: boolean }) {
  const last = player.currentIndex !== null && player.currentIndex >= player.queue.length - 1;
  const size = large ? "h-7 w-7" : "h-5 w-5";
  return (
    <>
      {withShuffle && (
        <IconButton label={playerText.shuffle} on={player.isShuffle} onClick={player.toggleShuffle}>
          <ShuffleIcon className={large ? "h-6 w-6" : "h-4 w-4"} />
        </IconButton>
      )}
      <IconButton label={playerText.previous} onClick={player.prev}>
        <PrevIcon className={size} />
      </IconButton>
      <button
        type="button"
        aria-label={player.isPlaying ? playerText.pause : playerText.play}
        onClick={player.togglePlay}
        className={`flex items-center justify-center rounded-full bg-white text-black transition hover:scale-105 ${large ? "h-16 w-16" : "h-10 w-10"}`}
      >
        {player.isPlaying ? <PauseIcon className={size} /> : <PlayIcon className={size} />}
      </button>
      <IconButton label={playerText.next} onClick={player.next} disabled={last}>
        <NextIcon className={size} />
      </IconButton>
    </>
  );
}

export function RepeatButton({ player, withTitle = false }: { player: Player; withTitle?: boolean }) {
  const mode = player.repeatMode;
  return (
    <IconButton
      label={playerText.repeatLabel(mode)}
      title={withTitle ? playerText.repeatTitle[mode] : undefined}
      on={mode !== "off"}
      onClick={player.toggleRepeat}
    >
      <RepeatIcon className="h-4 w-4" />
      {mode === "one" && <span className="absolute right-1 top-1 text-[9px] font-bold leading-none">1</span>}
    </IconButton>
  );
}

export function SleepTimer({ player, open, setOpen }: { player: Player; open: boolean; setOpen(open: boolean): void }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const outside = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open, setOpen]);
  const set = player.sleepTimerSet;
  const counting = set !== null && set > 0 && player.sleepTimer !== null;
  const choose = (minutes: number | null) => {
    player.setSleepTimer(minutes);
    setOpen(false);
  };
  const item = "block w-full rounded-lg px-3 py-1.5 text-left text-sm hover:bg-white/10";
  return (
    <div ref={box} className="relative">
      <button
        type="button"
        aria-label={playerText.sleepTimer}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className={`flex h-9 min-w-9 items-center justify-center rounded-full px-1 text-xs tabular-nums ${set !== null ? "text-emerald-400" : "text-white/70 hover:text-white"}`}
      >
        {counting ? formatTime(player.sleepTimer!) : <ClockIcon className="h-4 w-4" />}
      </button>
      {open && (
        <div role="menu" className="absolute bottom-11 left-1/2 z-50 w-40 -translate-x-1/2 rounded-xl bg-neutral-900 p-1 text-white shadow-xl ring-1 ring-white/10">
          {set !== null && (
            <button type="button" role="menuitem" className={`${item} text-red-300`} onClick={() => choose(null)}>
              {playerText.cancelTimer}
            </button>
          )}
          {playerText.sleepOptions.map((o) => (
            <button
              key={o.label}
              type="button"
              role="menuitemradio"
              aria-checked={set === o.minutes}
              className={`${item} ${set === o.minutes ? "text-emerald-400" : ""}`}
              onClick={() => choose(o.minutes)}
            >
              {o.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function VolumeSlider({ player, width = 96 }: { player: Player; width?: number }) {
  const shown = player.isMuted ? 0 : player.volume;
  const fromPointer = (e: React.PointerEvent<HTMLDivElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    player.setVolume(sliderVolume(e.clientX, r.left, r.width));
  };
  return (
    <div
      role="slider"
      tabIndex={0}
      aria-label={playerText.volume}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(shown * 100)}
      aria-valuetext={barText.volumePercent(Math.round(shown * 100))}
      className="group relative flex h-5 cursor-pointer items-center"
      style={{ width }}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        fromPointer(e);
      }}
      onPointerMove={(e) => {
        if (e.currentTarget.hasPointerCapture?.(e.pointerId)) fromPointer(e);
      }}
      onKeyDown={(e) => {
        const v = keyVolume(player.volume, e.key);
        if (v === null) return;
        e.preventDefault();
        e.stopPropagation();
        player.setVolume(v);
      }}
    >
      <div className="h-1 w-full rounded-full bg-white/15">
        <div className="h-full rounded-full bg-white/70 group-hover:bg-emerald-400" style={{ width: `${shown * 100}%` }} />
      </div>
    </div>
  );
}

export function VolumeControls({ player, sliderWidth = 96 }: { player: Player; sliderWidth?: number }) {
  const box = useRef<HTMLDivElement>(null);
  const latest = useRef(player);
  latest.current = player;
  // A non-passive listener, so the page does not scroll under the wheel.
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      const p = latest.current;
      const v = wheelVolume(p.volume, p.isMuted, e.deltaX, e.deltaY, e.deltaMode);
      if (v === null) return;
      e.preventDefault();
      p.setVolume(v);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);
  const level = player.isMuted || player.volume === 0 ? "muted" : player.volume < 0.5 ? "low" : "high";
  return (
    <div ref={box} className="flex items-center gap-1">
      <IconButton label={player.isMuted ? playerText.unmute : playerText.mute} onClick={player.toggleMute}>
        <SpeakerIcon level={level} className="h-5 w-5" />
      </IconButton>
      <VolumeSlider player={player} width={sliderWidth} />
    </div>
  );
}
