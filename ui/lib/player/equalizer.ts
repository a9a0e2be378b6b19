// The audio graph behind the player's two elements: a fade gain per element, five peaking bands
// and one output gate carrying volume and mute. It is built only once the bands leave flat.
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

const isFlat = (bands: readonly number[]) => bands.every((g) => !g);

type ContextFactory = () => AudioContext;

const defaultContext: ContextFactory = () => {
  const Ctor = window.AudioContext ?? (window as unknown as { webkitAudioContext: typeof AudioContext }).webkitAudioContext;
  return new Ctor();
};

export class Equalizer {
  ctx: AudioContext | null = null;
  sources = new Map<HTMLMediaElement, GainNode>();
  input: GainNode | null = null;
  filters: BiquadFilterNode[] = [];
  bands: number[] = flatBands();
  gate: GainNode | null = null;
  silent = false;
  volume = 1;
  connected = false;
  resumePromise: Promise<void> | null = null;

  constructor(private readonly createContext: ContextFactory = defaultContext) {}

  startResume(element: HTMLMediaElement, bands: readonly number[]): void {
    if (isFlat(bands) && !this.connected) return;
    if (!this.build(bands)) return;
    this.attach(element);
    if (this.ctx?.state === "suspended") this.resumePromise = this.ctx.resume().catch(() => {});
  }

  private build(bands: readonly number[]): boolean {
    if (this.connected) return true;
    try {
      this.ctx ??= this.createContext();
      const ctx = this.ctx;
      const input = ctx.createGain();
      const filters = EQ_FREQUENCIES.map((frequency) => {
        const f = ctx.createBiquadFilter();
        f.type = "peaking";
        f.frequency.value = frequency;
        f.Q.value = EQ_Q;
        f.gain.value = 0;
        return f;
      });
      const gate = ctx.createGain();
      gate.gain.value = this.outputLevel();
      gate.connect(ctx.destination);
      Object.assign(this, { input, filters, gate, connected: true });
    } catch {
      this.input = null;
      this.filters = [];
      this.gate = null;
      return false;
    }
    this.applyBands(bands);
    return true;
  }

  attach(element: HTMLMediaElement): void {
    if (!this.connected || !this.ctx || !this.input || this.sources.has(element)) return;
    try {
      const source = this.ctx.createMediaElementSource(element);
      const fade = this.ctx.createGain();
      source.connect(fade);
      fade.connect(this.input);
      this.sources.set(element, fade);
      element.volume = 1;
    } catch {
      // the element plays directly
    }
  }

  isRouted(element: HTMLMediaElement): boolean {
    return this.sources.has(element);
  }

  setFade(element: HTMLMediaElement, level: number): boolean {
    const fade = this.sources.get(element);
    if (!fade) return false;
    fade.gain.value = level;
    return true;
  }

  async waitReady(): Promise<void> {
    const pending = this.resumePromise;
    this.resumePromise = null;
    if (pending) await pending;
    if (this.connected && this.ctx?.state === "suspended") await this.ctx.resume().catch(() => {});
  }

  applyBands(bands: readonly number[]): void {
    this.bands = [...bands];
    this.filters.forEach((f, i) => (f.gain.value = this.bands[i] ?? 0));
    this.applyRouting();
  }

  applyRouting(): void {
    const { input, ctx, gate } = this;
    if (!input || !ctx || !gate) return;
    for (const node of [input, ...this.filters]) {
      try {
        node.disconnect();
      } catch {
        // not connected yet
      }
    }
    if (isFlat(this.bands)) {
      input.connect(gate);
      return;
    }
    let at: AudioNode = input;
    for (const f of this.filters) {
      at.connect(f);
      at = f;
    }
    at.connect(gate);
  }

  resume(): void {
    if (this.ctx?.state === "suspended") this.ctx.resume().catch(() => {});
  }

  setSilent(flag: boolean): void {
    this.silent = flag;
    if (this.gate) this.gate.gain.value = this.outputLevel();
  }

  setVolume(v: number): void {
    this.volume = Math.min(1, Math.max(0, v));
    if (this.gate) this.gate.gain.value = this.outputLevel();
  }

  outputLevel(): number {
    return this.silent ? 0 : this.volume;
  }

  isConnected(): boolean {
    return this.connected;
  }
}
