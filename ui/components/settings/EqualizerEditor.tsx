"use client";
import { useRef } from "react";
import { eqBandLabels, eqMaxGain, eqPresets, eqBandsFor } from "@/components/player/PlayerProvider";
import { gainAt, gainLabel, knobShare } from "./rules";

export const customPreset = { id: "custom", label: "Custom" };
const sliderHeight = 140;

export interface EqualizerEditorProps {
  preset: string;
  customBands: number[];
  onPreset(id: string): void;
  onCustomBands(bands: number[]): void;
}

export default function EqualizerEditor({ preset, customBands, onPreset, onCustomBands }: EqualizerEditorProps) {
  const bands = eqBandsFor(preset, customBands);
  const drag = useRef<{ pointer: number; band: number; rect: DOMRect } | null>(null);

  const setBand = (band: number, gain: number) => {
    if (gain === bands[band] && preset === customPreset.id) return;
    const next = [...bands];
    next[band] = gain;
    onCustomBands(next);
  };
  const fromPointer = (y: number) => {
    const held = drag.current;
    if (held) setBand(held.band, gainAt(y, held.rect.top, held.rect.height, eqMaxGain));
  };
  const end = (e: React.PointerEvent) => {
    if (drag.current?.pointer === e.pointerId) drag.current = null;
  };

  return (
    <div>
      <div className="flex flex-wrap gap-2">
        {[...eqPresets, customPreset].map((p) => (
          <button
            key={p.id}
            type="button"
            aria-pressed={p.id === preset}
            onClick={() => onPreset(p.id)}
            className={`rounded-full px-3 py-1 text-xs ${p.id === preset ? "bg-white text-black" : "bg-white/10 text-white/70 hover:bg-white/20"}`}
          >
            {p.label}
          </button>
        ))}
      </div>
      <div className="mt-4 flex gap-4">
        <div className="flex flex-col justify-between text-[10px] text-white/55" style={{ height: sliderHeight }}>
          <span>+{eqMaxGain}</span>
          <span>0</span>
          <span>−{eqMaxGain}</span>
        </div>
        {bands.map((gain, band) => {
          const share = knobShare(gain, eqMaxGain);
          const label = eqBandLabels[band]!;
          return (
            <div key={label} className="flex flex-col items-center">
              <div
                role="slider"
                tabIndex={0}
                aria-label={`${label} Hz`}
                aria-valuemin={-eqMaxGain}
                aria-valuemax={eqMaxGain}
                aria-valuenow={gain}
                aria-orientation="vertical"
                className="relative w-6 cursor-pointer touch-none rounded-full bg-white/10 outline-none focus-visible:ring-2 focus-visible:ring-white/50"
                style={{ height: sliderHeight }}
                onPointerDown={(e) => {
                  e.currentTarget.setPointerCapture?.(e.pointerId);
                  drag.current = { pointer: e.pointerId, band, rect: e.currentTarget.getBoundingClientRect() };
                  fromPointer(e.clientY);
                }}
                onPointerMove={(e) => {
                  if (drag.current?.pointer === e.pointerId) fromPointer(e.clientY);
                }}
                onPointerUp={end}
                onPointerCancel={end}
                onDoubleClick={() => setBand(band, 0)}
                onKeyDown={(e) => {
                  const step = e.key === "ArrowUp" ? 1 : e.key === "ArrowDown" ? -1 : 0;
                  if (!step) return;
                  e.preventDefault();
                  setBand(band, Math.max(-eqMaxGain, Math.min(eqMaxGain, gain + step)));
                }}
              >
                <span
                  className="absolute left-1/2 w-1 -translate-x-1/2 rounded bg-white/60"
                  style={share >= 0.5 ? { bottom: "50%", height: `${(share - 0.5) * 100}%` } : { top: "50%", height: `${(0.5 - share) * 100}%` }}
                />
                <span className="absolute left-1/2 h-3 w-3 -translate-x-1/2 translate-y-1/2 rounded-full bg-white" style={{ bottom: `${share * 100}%` }} />
              </div>
              <span className="mt-2 text-xs text-white">{gainLabel(gain)}</span>
              <span className="text-[10px] text-white/55">{label}</span>
            </div>
          );
        })}
      </div>
    </div>
  );
}
