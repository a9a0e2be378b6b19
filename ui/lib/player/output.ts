// The player's one audio context and the graph every voice plays into: each voice's own gain (its
// crossfade level) into one input, the five peaking bands (built at the first play, and only
// passed through while flat), the sleep timer's fade and one gate carrying volume and mute.
// A pause suspends the context, so the scheduled audio and its clock stand together.
import { EQ_FREQUENCIES, EQ_Q } from "./equalizer";

export type ContextFactory = () => AudioContext;

export const defaultContext: ContextFactory = () => {
  const Ctor = window.AudioContext ?? (window as unknown as { webkitAudioContext: typeof AudioContext }).webkitAudioContext;
  return new Ctor();
};

const isFlat = (bands: readonly number[]) => bands.every((g) => !g);
// Level changes glide over a few milliseconds instead of clicking.
const glideSecs = 0.008;
const ownEventsMs = 100;

export class AudioOutput {
  ctx: AudioContext | null = null;
  // Each context the output made; a voice of an older one is dead.
  epoch = 0;
  input: GainNode | null = null;
  filters: BiquadFilterNode[] = [];
  sleep: GainNode | null = null;
  gate: GainNode | null = null;
  bands: number[] = [0, 0, 0, 0, 0];
  volume = 1;
  muted = false;
  private wantFilters = false;
  private resuming: Promise<boolean> | null = null;
  private wanted = false;
  // Suspends and resumes of the output's own under way. A change of state that none of them makes
  // is the outside's: where the desktop's player is the context's rather than the element's, WebKit
  // takes the desktop's Pause and Play to the context itself, past the page's Media Session.
  private own = 0;
  // Called each time a context of the output starts running.
  onRunning: (() => void) | null = null;
  // Called when something else than the output suspended the context (false) or resumed it (true).
  onOutside: ((running: boolean) => void) | null = null;

  constructor(private readonly createContext: ContextFactory = defaultContext) {}

  // The context, made with its graph at the first call; null where the page has no audio.
  open(): AudioContext | null {
    if (this.ctx) return this.ctx;
    let ctx: AudioContext;
    try {
      ctx = this.createContext();
    } catch {
      return null;
    }
    this.ctx = ctx;
    this.epoch++;
    ctx.onstatechange = () => {
      if (this.ctx !== ctx) return;
      const running = ctx.state === "running";
      if (running) this.onRunning?.();
      if (this.own > 0 || (!running && ctx.state !== "suspended") || running === this.wanted) return;
      this.wanted = running;
      this.onOutside?.(running);
    };
    const input = ctx.createGain();
    const sleep = ctx.createGain();
    const gate = ctx.createGain();
    gate.gain.value = this.level();
    sleep.connect(gate);
    gate.connect(ctx.destination);
    Object.assign(this, { input, sleep, gate, filters: [] });
    if (this.wantFilters) this.buildFilters();
    this.route();
    return ctx;
  }

  // A context that stopped for good is replaced: the graph is made again on a new one, with the
  // same bands, volume and fade. The caller starts its voices again.
  recreate(): AudioContext | null {
    const old = this.ctx;
    const sleepLevel = this.sleep?.gain.value ?? 1;
    this.ctx = null;
    this.resuming = null;
    if (old) void old.close().catch(() => {});
    const ctx = this.open();
    if (this.sleep) this.sleep.gain.value = sleepLevel;
    return ctx;
  }

  time(): number {
    return this.ctx?.currentTime ?? 0;
  }

  sampleRate(): number {
    return this.ctx?.sampleRate ?? 48_000;
  }

  running(): boolean {
    return this.ctx?.state === "running";
  }

  // Resolves true once the context runs; a second call while one is pending shares it.
  resume(): Promise<boolean> {
    this.wanted = true;
    const ctx = this.ctx;
    if (!ctx) return Promise.resolve(false);
    if (ctx.state === "running") return Promise.resolve(true);
    this.resuming ??= this.ours(() => ctx.resume()).then(
      () => {
        // A pause asked for while the context was starting: it stands again.
        if (!this.wanted && this.ctx === ctx && ctx.state === "running") void this.suspend();
        return ctx.state === "running" && this.wanted;
      },
      () => false,
    );
    const pending = this.resuming;
    void pending.finally(() => {
      if (this.resuming === pending) this.resuming = null;
    });
    return pending;
  }

  // A resume asked for while a suspend is under way wins: the context runs again once it stood.
  suspend(): Promise<void> {
    this.wanted = false;
    const ctx = this.ctx;
    this.resuming = null;
    if (!ctx || ctx.state !== "running") return Promise.resolve();
    return this.ours(() => ctx.suspend()).then(
      () => {
        if (this.wanted && this.ctx === ctx) void this.resume();
      },
      () => {},
    );
  }

  // A suspend and a resume at once, which sets a clock that stands going again.
  nudge(): void {
    const ctx = this.ctx;
    if (!ctx) return;
    void this.ours(() => ctx.suspend().then(() => ctx.resume())).catch(() => {});
  }

  // The state changes an operation of the output's own makes reach onstatechange as events, which
  // may come after the operation's promise: it counts as under way a moment longer.
  private ours<T>(start: () => Promise<T>): Promise<T> {
    this.own++;
    let operation: Promise<T>;
    try {
      operation = start();
    } catch (error) {
      this.own--;
      return Promise.reject(error);
    }
    const done = () => setTimeout(() => this.own--, ownEventsMs);
    operation.then(done, done);
    return operation;
  }

  // A new voice's gain, playing into the graph.
  voiceGain(): GainNode | null {
    const ctx = this.open();
    if (!ctx || !this.input) return null;
    const gain = ctx.createGain();
    gain.connect(this.input);
    return gain;
  }

  // The bands are built at the first play: a page that never plays has none.
  ensureFilters(): void {
    this.wantFilters = true;
    if (!this.ctx || this.filters.length > 0) return;
    this.buildFilters();
    this.route();
  }

  private buildFilters() {
    const ctx = this.ctx;
    if (!ctx) return;
    try {
      this.filters = EQ_FREQUENCIES.map((frequency, i) => {
        const f = ctx.createBiquadFilter();
        f.type = "peaking";
        f.frequency.value = frequency;
        f.Q.value = EQ_Q;
        f.gain.value = this.bands[i] ?? 0;
        return f;
      });
    } catch {
      this.filters = [];
    }
  }

  applyBands(bands: readonly number[]): void {
    this.bands = [...bands];
    this.filters.forEach((f, i) => (f.gain.value = this.bands[i] ?? 0));
    this.route();
  }

  private route() {
    const { input, sleep } = this;
    if (!input || !sleep) return;
    for (const node of [input, ...this.filters]) {
      try {
        node.disconnect();
      } catch {
        // not connected yet
      }
    }
    if (isFlat(this.bands) || this.filters.length === 0) {
      input.connect(sleep);
      return;
    }
    let at: AudioNode = input;
    for (const f of this.filters) {
      at.connect(f);
      at = f;
    }
    at.connect(sleep);
  }

  setVolume(v: number): void {
    this.volume = Math.min(1, Math.max(0, v));
    this.applyLevel();
  }

  setMuted(muted: boolean): void {
    this.muted = muted;
    this.applyLevel();
  }

  level(): number {
    return this.muted ? 0 : this.volume;
  }

  private applyLevel() {
    const { gate, ctx } = this;
    if (!gate || !ctx) return;
    gate.gain.cancelScheduledValues(ctx.currentTime);
    gate.gain.setTargetAtTime(this.level(), ctx.currentTime, glideSecs / 3);
  }

  // The sleep timer's fade: the level glides from where it is to `level` over `seconds`.
  fadeSleep(level: number, seconds: number): void {
    const { sleep, ctx } = this;
    if (!sleep || !ctx) return;
    const now = ctx.currentTime;
    sleep.gain.cancelScheduledValues(now);
    sleep.gain.setValueAtTime(sleep.gain.value, now);
    if (seconds > 0) sleep.gain.linearRampToValueAtTime(level, now + seconds);
    else sleep.gain.setValueAtTime(level, now);
  }

  sleepLevel(): number {
    return this.sleep?.gain.value ?? 1;
  }
}
