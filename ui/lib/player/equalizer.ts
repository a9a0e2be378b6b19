// The equalizer's presets and the playback settings kept with them (the crossfade, the chosen
// preset, the custom bands); the graph that applies them is output.ts.
import { readSetting as read, writeSetting as write } from "./storage";

export const EQ_FREQUENCIES = [60, 250, 1000, 4000, 12000] as const;
export const EQ_BAND_LABELS = ["60", "250", "1k", "4k", "12k"] as const;
export const EQ_MAX_GAIN = 12;
export const EQ_Q = 1.4;

export interface EqPreset {
  id: string;
  label: string;
  bands: number[];
}

export const EQ_PRESETS: EqPreset[] = [
  { id: "flat", label: "Flat", bands: [0, 0, 0, 0, 0] },
  { id: "bass-boost", label: "Bass Boost", bands: [6, 4, 0, -1, -1] },
  { id: "treble-boost", label: "Treble Boost", bands: [-1, 0, 0, 4, 6] },
  { id: "vocal", label: "Vocal", bands: [-2, 0, 4, 3, 0] },
  { id: "electronic", label: "Electronic", bands: [5, 2, -2, 1, 4] },
];

export const flatBands = () => [0, 0, 0, 0, 0];

const crossfadeKey = "velmor-crossfade";
const presetKey = "velmor-eq-preset";
const customKey = "velmor-eq-custom";

export function loadCrossfade(): number {
  const text = read(crossfadeKey);
  if (text === null) return 0;
  const v = Number(text);
  return Number.isFinite(v) ? v : 0;
}

export const saveCrossfade = (seconds: number) => write(crossfadeKey, String(seconds));

export function loadEqPreset(): string {
  const key = read(presetKey);
  return key === "custom" || EQ_PRESETS.some((p) => p.id === key) ? (key as string) : "flat";
}

export const saveEqPreset = (key: string) => write(presetKey, key);

export function parseCustomBands(text: string | null): number[] {
  try {
    const v: unknown = JSON.parse(text ?? "null");
    if (Array.isArray(v) && v.length === 5 && v.every((g) => typeof g === "number" && Number.isFinite(g))) {
      return v.map((g: number) => Math.max(-EQ_MAX_GAIN, Math.min(EQ_MAX_GAIN, g)));
    }
  } catch {
    // the defaults
  }
  return flatBands();
}

export const loadCustomBands = () => parseCustomBands(read(customKey));
export const saveCustomBands = (bands: number[]) => write(customKey, JSON.stringify(bands));

export function bandsFor(key: string, custom: number[]): number[] {
  if (key === "custom") return custom;
  return (EQ_PRESETS.find((p) => p.id === key) ?? EQ_PRESETS[0]).bands;
}
