// Test stand-ins for the player's audio: an audio context whose clock the test moves, which keeps
// every node, buffer source and parameter change so that a test can say what would be heard when;
// the program's decoded route, answering blocks of silence (or a ramp) for the streams it knows;
// and the silent element that keeps the desktop's media controls.
import { encodeBlock } from "@/lib/player/pcm";

type Event = { kind: "set" | "ramp" | "target"; value: number; time: number };

export class FakeParam {
  events: Event[] = [];
  private base: number;
  constructor(
    private readonly ctx: FakeContext,
    initial: number,
  ) {
    this.base = initial;
  }
  get value(): number {
    return this.valueAt(this.ctx.currentTime);
  }
  set value(v: number) {
    this.events = [];
    this.base = v;
  }
  setValueAtTime(value: number, time: number) {
    this.events.push({ kind: "set", value, time });
    this.sort();
    return this;
  }
  linearRampToValueAtTime(value: number, time: number) {
    this.events.push({ kind: "ramp", value, time });
    this.sort();
    return this;
  }
  setTargetAtTime(value: number, time: number) {
    // Taken as reached at once: the player's glides are a few milliseconds.
    this.events.push({ kind: "target", value, time });
    this.sort();
    return this;
  }
  cancelScheduledValues(time: number) {
    const kept = this.events.filter((e) => e.time < time);
    // What the value was at `time` stays as the base from there.
    const at = this.valueAt(time);
    this.events = kept;
    if (kept.length === 0) this.base = at;
    return this;
  }
  private sort() {
    this.events.sort((a, b) => a.time - b.time);
  }
  valueAt(t: number): number {
    let value = this.base;
    let from = { time: -Infinity, value: this.base };
    for (const e of this.events) {
      if (e.kind === "ramp") {
        if (t >= e.time) {
          value = e.value;
          from = { time: e.time, value: e.value };
          continue;
        }
        if (from.time === -Infinity) return e.value;
        return from.value + ((e.value - from.value) * (t - from.time)) / (e.time - from.time);
      }
      if (t < e.time) break;
      value = e.value;
      from = { time: e.time, value: e.value };
    }
    return value;
  }
}

export class FakeNode {
  targets = new Set<FakeNode>();
  gain: FakeParam;
  frequency: FakeParam;
  Q: FakeParam;
  type = "";
  constructor(
    readonly kind: string,
    readonly ctx: FakeContext,
  ) {
    this.gain = new FakeParam(ctx, 1);
    this.frequency = new FakeParam(ctx, 0);
    this.Q = new FakeParam(ctx, 0);
  }
  connect(target: FakeNode) {
    this.targets.add(target);
    return target;
  }
  disconnect() {
    this.targets.clear();
  }
}

export class FakeBuffer {
  channels: Float32Array[];
  constructor(
    readonly numberOfChannels: number,
    readonly length: number,
    readonly sampleRate: number,
  ) {
    this.channels = Array.from({ length: numberOfChannels }, () => new Float32Array(length));
  }
  get duration() {
    return this.length / this.sampleRate;
  }
  copyToChannel(data: Float32Array, channel: number) {
    this.channels[channel].set(data.subarray(0, this.length));
  }
  getChannelData(channel: number) {
    return this.channels[channel];
  }
}

export class FakeSource extends FakeNode {
  buffer: FakeBuffer | null = null;
  startAt: number | null = null;
  stopAt: number | null = null;
  onended: (() => void) | null = null;
  endedFired = false;
  start(when = 0) {
    this.startAt = when;
  }
  stop(when?: number) {
    this.stopAt = when ?? this.ctx.currentTime;
  }
  // When it sounds: from its start to its buffer's end or its stop, whichever comes first.
  get span(): [number, number] | null {
    if (this.startAt === null || !this.buffer) return null;
    const end = Math.min(this.startAt + this.buffer.duration, this.stopAt ?? Infinity);
    return end > this.startAt ? [this.startAt, end] : null;
  }
}

export class FakeContext {
  static made: FakeContext[] = [];
  state: "suspended" | "running" | "closed" = "suspended";
  currentTime = 0;
  destination: FakeNode;
  nodes: FakeNode[] = [];
  sources: FakeSource[] = [];
  resumes = 0;
  suspends = 0;
  // Set, resume() waits for the test's release (a context that is slow to start, or never does).
  holdResume = false;
  // Set, the clock does not move while running (a stalled context).
  frozen = false;
  private held: (() => void)[] = [];
  onstatechange: (() => void) | null = null;

  constructor(readonly sampleRate = 1000) {
    this.destination = new FakeNode("destination", this);
    FakeContext.made.push(this);
  }

  private make(kind: string) {
    const node = new FakeNode(kind, this);
    this.nodes.push(node);
    return node;
  }
  createGain = () => this.make("gain");
  createBiquadFilter = () => this.make("filter");
  createBuffer = (channels: number, length: number, rate: number) => new FakeBuffer(channels, length, rate);
  createBufferSource = () => {
    const s = new FakeSource("source", this);
    this.sources.push(s);
    return s;
  };
  resume = () => {
    this.resumes++;
    if (this.holdResume) return new Promise<void>((r) => this.held.push(() => (this.become("running"), r())));
    this.become("running");
    return Promise.resolve();
  };
  private become(state: FakeContext["state"]) {
    if (this.state === state) return;
    this.state = state;
    this.onstatechange?.();
  }
  // WebKit suspending or resuming the context itself (the desktop's Pause or Play).
  fromOutside(state: "suspended" | "running") {
    this.become(state);
  }
  releaseResume() {
    this.holdResume = false;
    for (const r of this.held.splice(0)) r();
  }
  suspend = () => {
    this.suspends++;
    this.become("suspended");
    return Promise.resolve();
  };
  close = () => {
    this.become("closed");
    return Promise.resolve();
  };

  // Moves the clock (while it runs) and ends the sources whose time has come.
  advance(secs: number) {
    if (this.state === "running" && !this.frozen) this.currentTime += secs;
    for (const s of this.sources) {
      const span = s.span;
      if (s.endedFired || s.startAt === null || !s.buffer) continue;
      const end = span ? span[1] : (s.stopAt ?? s.startAt);
      if (this.currentTime >= end) {
        s.endedFired = true;
        s.onended?.();
      }
    }
  }

  // The sources that sound, in order of their start: what a listener hears and when.
  heard(): FakeSource[] {
    return this.sources.filter((s) => s.span !== null && s.stopAt !== s.startAt).sort((a, b) => a.span![0] - b.span![0]);
  }
}

// The voice's gain node a source plays into.
export const gainOf = (s: FakeSource) => [...s.targets][0];

// The decoded route for the tracks a test names (token: seconds), at the context's rate. Each
// block's left channel carries the track's number (1, 2, ...) so that a test knows whose it is.
export function fakeDecoder() {
  const tracks = new Map<string, { seconds: number; tag: number; duration?: number }>();
  const requests: { token: string; lane: number; from: number; frames: number; tempo: number }[] = [];
  const failing = new Set<string>();
  const holding = new Map<string, (() => void)[]>();
  let held = new Set<string>();
  const fetchBlock = async (url: string, signal: AbortSignal): Promise<ArrayBuffer> => {
    const m = /\/d\/([^?]+)\?(.*)$/.exec(url);
    if (!m) throw new Error(`not a block URL: ${url}`);
    const token = m[1];
    const q = new URLSearchParams(m[2]);
    const [lane, rate, from, frames, tempo] = ["lane", "rate", "from", "frames", "tempo"].map((k) => Number(q.get(k)));
    requests.push({ token, lane, from, frames, tempo });
    if (held.has(token)) {
      await new Promise<void>((resolve, reject) => {
        const list = holding.get(token) ?? [];
        list.push(resolve);
        holding.set(token, list);
        signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      });
    }
    if (signal.aborted) throw new DOMException("aborted", "AbortError");
    const track = tracks.get(token);
    if (!track || failing.has(token)) throw new Error("status 502");
    const total = Math.round(track.seconds * rate);
    const left = Math.max(0, total - from);
    const out = Math.min(frames, Math.ceil(left / tempo));
    const next = Math.min(total, from + Math.round(out * tempo));
    return encodeBlock({
      rate,
      frames: out,
      from,
      next,
      end: next >= total,
      duration: track.duration ?? track.seconds,
      left: new Float32Array(out).fill(track.tag),
    });
  };
  return {
    fetchBlock,
    requests,
    add(token: string, seconds: number, duration?: number) {
      tracks.set(token, { seconds, tag: tracks.size + 1, duration });
    },
    tagOf: (token: string) => tracks.get(token)?.tag,
    fail: (token: string, on = true) => void (on ? failing.add(token) : failing.delete(token)),
    hold: (token: string) => void held.add(token),
    release(token: string) {
      held.delete(token);
      for (const r of holding.get(token)?.splice(0) ?? []) r();
    },
    reset() {
      requests.length = 0;
      held = new Set();
    },
  };
}

// The silent element beside the context, as far as the player uses it.
export class FakeElement extends EventTarget {
  static made: FakeElement[] = [];
  src = "";
  loop = false;
  preload = "";
  volume = 1;
  playbackRate = 1;
  paused = true;
  readyState = 1;
  currentTime = 0;
  plays = 0;
  constructor() {
    super();
    FakeElement.made.push(this);
  }
  play() {
    this.plays++;
    this.paused = false;
    return Promise.resolve();
  }
  // The element's source fails to load (error 4, as WebKit's media pipeline may under load).
  fail() {
    this.paused = true;
    this.dispatchEvent(new Event("error"));
  }
  pause() {
    this.paused = true;
  }
  removeAttribute(name: string) {
    if (name === "src") this.src = "";
  }
  load() {}
}
