// One track as the audio context plays it: blocks of the program's decoded stream (pcm.ts), each
// scheduled to start exactly where the one before ends, so that nothing is lost or doubled
// between them, and a start time that can lie in the future, where the track before ends (no gap)
// or where the crossfade begins. The voice keeps a few seconds scheduled ahead of the clock, and
// knows which of the track's seconds sounds at any time of the context.
import { blockUrl, parseBlock, type PcmBlock } from "./pcm";

export interface VoiceHost {
  ctx: AudioContext;
  destination: AudioNode;
  fetchBlock(url: string, signal: AbortSignal): Promise<ArrayBuffer>;
  // Milliseconds, for the time a fetch may take.
  now(): number;
  starts?: StartBlocks;
}

// The first second of the last few starts (the first two blocks), so that playing a track again (a
// restart, repeat, a previous) sounds without the round trip through the program, and the
// program's decoder, which must seek back for the block after them, has a second to do it in.
// Held in memory only, as any block that plays, and let go with the streams they came from.
export const heldStartBlocks = 2;

export class StartBlocks {
  private held = new Map<string, PcmBlock[]>();
  constructor(readonly size = 8) {}

  get(url: string): PcmBlock[] | null {
    const blocks = this.held.get(url);
    if (!blocks) return null;
    // The most recently used goes last, the first to go is the least.
    this.held.delete(url);
    this.held.set(url, blocks);
    return blocks;
  }

  // The blocks of a start as they come: the list is held as it grows.
  put(url: string, blocks: PcmBlock[]) {
    this.held.delete(url);
    this.held.set(url, blocks);
    while (this.held.size > this.size) this.held.delete(this.held.keys().next().value!);
  }

  // The blocks of one stream (it stopped answering), or every one.
  forget(base?: string) {
    if (base === undefined) this.held.clear();
    else for (const url of [...this.held.keys()]) if (url.startsWith(`${base}?`)) this.held.delete(url);
  }
}

interface Scheduled {
  buffer: AudioBuffer;
  node: AudioBufferSourceNode | null;
  // When it sounds, in the context's time, and the track's frames it carries.
  at: number;
  frames: number;
  from: number;
  next: number;
}

// The first block is short, for a quick start; the next ones are longer, for fewer requests.
export const firstBlockSecs = 0.25;
export const secondBlockSecs = 0.75;
export const blockSecs = 2;
// How far ahead of the clock the voice keeps audio scheduled.
export const aheadSecs = 4;
// How far ahead of the clock a start is scheduled at the soonest.
export const leadSecs = 0.02;
// A fetch that takes this long is given up and tried again; after `fetchTries` failures in a row
// the voice fails.
export const fetchTimeoutMs = 10_000;
export const fetchTries = 3;
const retryMs = 200;

export class Voice {
  readonly gain: GainNode;
  duration: number;
  // The context time the first frame sounds at (once the first block is in), the time its last
  // frame ends (once the last block is in).
  startTime: number | null = null;
  endTime: number | null = null;
  // Blocks that came too late to follow on without a gap.
  underruns = 0;
  onEndKnown: (() => void) | null = null;
  onFail: ((error: unknown) => void) | null = null;
  onFirstBlock: (() => void) | null = null;
  // Each block that came too late: how much later the rest goes, and the context time it sounds at.
  onUnderrun: ((lateSecs: number, at: number) => void) | null = null;

  private blocks: Scheduled[] = [];
  private anchor: number | null = null;
  private outFrames = 0;
  private nextFrom: number;
  private fetching: AbortController | null = null;
  private failures = 0;
  private fetched = 0;
  private done = false;
  private stopped = false;
  private startAt: number | null = null;
  // Raised to the end of the track while the next one is armed.
  private ahead = aheadSecs;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly host: VoiceHost,
    readonly base: string,
    readonly lane: number,
    readonly fromSecs: number,
    readonly tempo: number,
    duration: number,
    gain: GainNode,
  ) {
    this.gain = gain;
    this.duration = duration;
    this.nextFrom = Math.round(fromSecs * this.rate);
  }

  get rate(): number {
    return this.host.ctx.sampleRate;
  }

  get ctx(): AudioContext {
    return this.host.ctx;
  }

  // Starts fetching; the first frame sounds at `at` (a context time), or as soon as it can.
  start(at: number | null = null): void {
    this.startAt = at;
    this.pump();
  }

  // Whether every block up to the end of the track is in.
  get complete(): boolean {
    return this.done;
  }

  get started(): boolean {
    return this.startTime !== null && this.ctx.currentTime >= this.startTime;
  }

  get ended(): boolean {
    return this.endTime !== null && this.ctx.currentTime >= this.endTime;
  }

  // Seconds of audio scheduled past `t`.
  scheduledPast(t: number): number {
    if (this.anchor === null) return 0;
    return Math.max(0, this.anchor + this.outFrames / this.rate - t);
  }

  // Keeps the whole rest of the track scheduled (the next track is armed behind it).
  toTheEnd(): void {
    if (this.ahead === Infinity) return;
    this.ahead = Infinity;
    this.pump();
  }

  // The second of the track sounding at context time `t`.
  positionAt(t: number): number {
    const rate = this.rate;
    const first = this.blocks[0];
    if (!first) return this.nextFrom / rate;
    if (t < first.at) return first.from / rate;
    for (const b of this.blocks) {
      const end = b.at + b.frames / rate;
      if (t < end) return (b.from + ((t - b.at) * rate * (b.next - b.from)) / b.frames) / rate;
    }
    const last = this.blocks[this.blocks.length - 1];
    return last.next / rate;
  }

  // A voice that has not sounded yet starts at `at` instead, with what it already holds.
  moveStart(at: number): boolean {
    if (this.stopped || (this.startTime !== null && this.ctx.currentTime >= this.startTime)) return false;
    this.startAt = at;
    if (this.anchor === null) return true;
    const blocks = this.blocks;
    for (const b of blocks) this.silence(b);
    this.blocks = [];
    this.anchor = null;
    this.outFrames = 0;
    this.startTime = null;
    const endKnown = this.endTime !== null;
    this.endTime = null;
    for (const b of blocks) this.schedule(b.buffer, b.frames, b.from, b.next);
    if (endKnown) this.endTime = this.anchor! + this.outFrames / this.rate;
    return true;
  }

  // Stops at once (a glide of a few milliseconds, so that it does not click) and fetches no more.
  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    this.fetching?.abort();
    this.fetching = null;
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    const now = this.ctx.currentTime;
    try {
      this.gain.gain.cancelScheduledValues(now);
      this.gain.gain.setTargetAtTime(0, now, 0.003);
    } catch {
      // a closed context
    }
    for (const b of this.blocks) this.silence(b, now + 0.03);
    this.blocks = [];
    setTimeout(() => {
      try {
        this.gain.disconnect();
      } catch {
        // already
      }
    }, 100);
  }

  get isStopped(): boolean {
    return this.stopped;
  }

  private silence(b: Scheduled, when?: number) {
    const node = b.node;
    b.node = null;
    if (!node) return;
    node.onended = null;
    try {
      if (when === undefined) node.stop();
      else node.stop(when);
    } catch {
      // never started, or a closed context
    }
    try {
      node.disconnect();
    } catch {
      // already
    }
  }

  // Fetches the next block when the scheduled audio runs short.
  pump = (): void => {
    if (this.stopped || this.done || this.fetching || this.retryTimer !== null) return;
    const now = this.ctx.currentTime;
    if (this.anchor !== null && this.scheduledPast(now) >= this.ahead) return;
    const secs = this.fetched === 0 ? firstBlockSecs : this.fetched === 1 ? secondBlockSecs : blockSecs;
    const frames = Math.round(secs * this.rate);
    const from = this.nextFrom;
    const url = blockUrl(this.base, { lane: this.lane, rate: this.rate, from, frames, tempo: this.tempo });
    const abort = new AbortController();
    this.fetching = abort;
    const timer = setTimeout(() => abort.abort(), fetchTimeoutMs);
    // The lane names the program's decoder, not what it decodes: a start is held without it.
    const startKey = this.fetched === 0 ? blockUrl(this.base, { lane: 0, rate: this.rate, from, frames, tempo: this.tempo }) : null;
    const held = startKey ? this.host.starts?.get(startKey) : null;
    if (held) {
      void Promise.resolve().then(() => {
        if (this.fetching !== abort) return;
        clearTimeout(timer);
        this.fetching = null;
        // A start held short (its voice stopped early) grows with this voice's next block.
        if (held.length < heldStartBlocks) this.holding = held;
        for (const block of held) {
          this.fetched++;
          this.take(block, false);
        }
        this.pump();
      });
      return;
    }
    this.host
      .fetchBlock(url, abort.signal)
      .then((bytes) => {
        if (this.fetching !== abort) return;
        const block = parseBlock(bytes);
        if (block.from !== from || block.rate !== this.rate) throw new Error("the block is not the one asked for");
        this.fetching = null;
        this.failures = 0;
        this.fetched++;
        this.holdStart(startKey, block);
        this.take(block);
      })
      .catch((error: unknown) => {
        if (this.fetching !== abort || this.stopped) return;
        this.fetching = null;
        this.failures++;
        if (this.failures >= fetchTries) {
          this.onFail?.(error);
          return;
        }
        this.retryTimer = setTimeout(() => {
          this.retryTimer = null;
          this.pump();
        }, retryMs);
      })
      .finally(() => clearTimeout(timer));
  };

  // The blocks of this voice's start, while it has fewer than the start holds.
  private holding: PcmBlock[] | null = null;

  private holdStart(startKey: string | null, block: PcmBlock) {
    const starts = this.host.starts;
    if (!starts || block.frames === 0) return;
    if (startKey) {
      this.holding = [block];
      starts.put(startKey, this.holding);
    } else if (this.holding) {
      if (this.holding.length < heldStartBlocks && block.from === this.holding[this.holding.length - 1].next) this.holding.push(block);
      if (this.holding.length >= heldStartBlocks) this.holding = null;
    }
  }

  private take(block: PcmBlock, thenPump = true) {
    if (block.duration > 0) this.duration = block.duration;
    if (block.frames > 0) {
      const buffer = this.ctx.createBuffer(2, block.frames, this.rate);
      buffer.copyToChannel(block.left, 0);
      buffer.copyToChannel(block.right, 1);
      this.schedule(buffer, block.frames, block.from, block.next);
    }
    this.nextFrom = block.next;
    const first = this.fetched === 1;
    if (block.end || (block.frames === 0 && block.next <= block.from)) {
      this.done = true;
      if (this.anchor === null) this.anchor = this.firstAnchor();
      this.startTime ??= this.anchor;
      this.endTime = this.anchor + this.outFrames / this.rate;
      this.onEndKnown?.();
    }
    if (first) this.onFirstBlock?.();
    if (thenPump) this.pump();
  }

  private firstAnchor(): number {
    const soonest = this.ctx.currentTime + leadSecs;
    return this.startAt !== null && this.startAt > soonest ? this.startAt : soonest;
  }

  private schedule(buffer: AudioBuffer, frames: number, from: number, next: number) {
    const ctx = this.ctx;
    if (this.anchor === null) {
      this.anchor = this.firstAnchor();
      this.startTime = this.anchor;
    }
    let at = this.anchor + this.outFrames / this.rate;
    // Too late to follow on: the rest moves later, and the track goes on where it was.
    const soonest = ctx.currentTime + 0.003;
    if (at < soonest) {
      this.underruns++;
      this.onUnderrun?.(soonest + leadSecs - at, soonest + leadSecs);
      this.anchor += soonest + leadSecs - at;
      at = this.anchor + this.outFrames / this.rate;
    }
    const node = ctx.createBufferSource();
    node.buffer = buffer;
    node.connect(this.gain);
    node.start(at);
    const b: Scheduled = { buffer, node, at, frames, from, next };
    node.onended = () => {
      b.node = null;
      this.prune();
      this.pump();
    };
    this.blocks.push(b);
    this.outFrames += frames;
  }

  // Blocks that have sounded go, but for the last one (the position past the end).
  private prune() {
    const now = this.ctx.currentTime;
    while (this.blocks.length > 1 && this.blocks[0].at + this.blocks[0].frames / this.rate < now - 0.5) this.blocks.shift();
  }
}
