// The one player of a page load: the queue, the URL cache, repeat, shuffle, the sleep timer,
// volume, the equalizer, and the audio itself, played by one audio context (output.ts) from the
// program's decoded streams: each track is a voice (voice.ts) whose blocks are scheduled back to
// back, and the next track is armed behind the playing one so that it starts at the playing one's
// last frame, or a crossfade before it (transition.ts). A silent element plays beside it for the
// desktop's media controls (keeper.ts). React reads the engine through PlayerProvider; nothing
// here renders.
import { bandsFor, loadCrossfade, loadCustomBands, loadEqPreset, saveCrossfade, saveCustomBands, saveEqPreset } from "./equalizer";
import { SessionKeeper, type KeeperHost } from "./keeper";
import { bindMediaSession } from "./mediaSession";
import { AudioOutput, type ContextFactory } from "./output";
import { clampTempo, decodedBase, laneCount } from "./pcm";
import {
  indexAfterMove,
  indexAfterRemove,
  orderAfterInsert,
  orderAfterMove,
  orderAfterRemove,
  orderWithout,
  prevAction,
  takeShuffleIndex,
  trackEndAction,
  type RepeatMode,
} from "./queue";
import { clearAllLastPlayed, loadShuffle, loadVolume, readLastPlayed, saveShuffle, saveVolume, writeLastPlayed } from "./storage";
import { playerText } from "./text";
import { followingEntry, onFadeChange, onSeek, onSkip, planStart, shouldArm, type Phase, type Plan } from "./transition";
import type { QueueTrack } from "./types";
import { Voice, leadSecs } from "./voice";

export interface PlayerState {
  queue: QueueTrack[];
  currentIndex: number | null;
  isPlaying: boolean;
  duration: number;
  volume: number;
  isMuted: boolean;
  isShuffle: boolean;
  sleepTimer: number | null;
  sleepTimerSet: number | null;
  currentSignedUrl: string | null;
  queueSource: string | null;
  crossfadeSecs: number;
  eqPreset: string;
  customBands: number[];
  playbackRate: number;
  repeatMode: RepeatMode;
  notice: string | null;
}

export interface PlayerServices {
  // The address a track plays from: the program's stream, or a plain track's signed address.
  // A failure says why in its error's message (shown once the track is the one to play).
  openForPlayback(trackId: string): Promise<string | null>;
  // A plain track's signed address opened as a stream of the program; null when it cannot be.
  openStream(track: QueueTrack, url: string): Promise<string | null>;
  createContext: ContextFactory;
  fetchBlock(url: string, signal: AbortSignal): Promise<ArrayBuffer>;
  keeper: KeeperHost;
  recordRecentPlay(track: QueueTrack): void;
  recordPlayEvent(track: QueueTrack): void;
  // Forgets every stream of the native side.
  clearStreams(): void;
  // The signed-in user, whose last played entry is kept.
  userId?: () => string | null;
  random?: () => number;
  now?: () => number;
}

// What the pages and tests read of the sound as an element's properties (`audioRef.current`).
export interface PlayerClock {
  currentTime: number;
  readonly duration: number;
  readonly paused: boolean;
  readonly ended: boolean;
  muted: boolean;
  volume: number;
  playbackRate: number;
  readonly readyState: number;
  readonly src: string;
  getAttribute(name: string): string | null;
  pause(): void;
  play(): Promise<void>;
  // The engine's latest events, for a failing test's message.
  readonly trace: readonly string[];
  // The silent element the desktop's media controls follow (keeper.ts), for the same.
  readonly session: HTMLAudioElement | null;
}

export const urlLifetimeMs = 3_000_000;
export const noticeMs = 5000;
export const startQuietMs = 300;
// The engine looks at its clock every tickMs while it plays, and publishes the position every
// positionMs. A context clock that stands stallMs while the player plays is an engine stall: the
// context is suspended and resumed, and where its clock still stands stallMs later, the context is
// made anew and the track goes on from where it was.
export const tickMs = 100;
export const positionMs = 250;
export const stallMs = 450;
// A context that does not run this long after it was asked to is made anew as well.
export const resumeMs = 2500;
// The position is stored this often while a track plays.
export const saveEveryMs = 5000;
const sleepFadeSeconds = 10;
const traceLength = 200;

interface Playing {
  index: number;
  entry: QueueTrack;
  url: string;
  base: string;
  voice: Voice | null;
  // Whether any of its audio came: a start that never sounds is a track that cannot be played.
  sounded: boolean;
  // A start counts as a play once its audio comes.
  uncounted: boolean;
}

interface Armed {
  index: number;
  entry: QueueTrack;
  url: string;
  voice: Voice;
  plan: Plan;
}

export class PlayerEngine {
  state: PlayerState;
  position = 0;
  readonly audioRef: { current: PlayerClock | null };

  private readonly output: AudioOutput;
  readonly keeper: SessionKeeper;
  private active: Playing | null = null;
  private incoming: Armed | null = null;
  private outgoing: Voice | null = null;
  // The hand-over being prepared (its stream opening): its generation and entry.
  private arming: { gen: number; entry: QueueTrack } | null = null;
  private armGen = 0;
  // An entry whose hand-over failed: it is not armed again for this track.
  private armFailed: QueueTrack | null = null;
  private urls = new Map<string, { url: string; at: number }>();
  private inflight = new Map<string, Promise<string | null>>();
  // Why the latest opening of a track failed.
  private openErrors = new Map<string, string>();
  // Entries found unplayable since audio last came or the user chose one: they are passed over,
  // and once every entry is among them the queue stops.
  private failed = new Set<QueueTrack>();
  private skipping = false;
  private streams = new Map<string, Promise<string | null>>();
  private shuffleOrder: number[] = [];
  private startGen = 0;
  private queueTicket = 0;
  private loading = false;
  private needsReload = false;
  private atEnd = false;
  private stopAtEnd = false;
  private autoAdvance = false;
  private reopened = false;
  private pendingSeek: number | null = null;
  private bands: number[];
  private ticker: ReturnType<typeof setInterval> | null = null;
  private lastPublish = 0;
  private lastSave = 0;
  private clockSeen = { time: -1, at: 0, strikes: 0 };
  private sleepTimer: ReturnType<typeof setInterval> | null = null;
  private noticeTimer: ReturnType<typeof setTimeout> | null = null;
  private quietTimer: ReturnType<typeof setTimeout> | null = null;
  private held = false;
  private heldPosition = false;
  private afterStart: (() => void) | null = null;
  private restoredFor: string | null = null;
  private listeners = new Set<() => void>();
  private positionListeners = new Set<() => void>();
  private readonly now: () => number;
  private readonly random: () => number;
  private readonly unbindSession: () => void;
  private stopped = false;
  // Whether this page load has had a queue of its own.
  private touched = false;
  // What the engine did lately, with the context's time: starts, hand-overs, late blocks, stalls.
  readonly trace: string[] = [];

  constructor(private readonly services: PlayerServices) {
    this.now = services.now ?? Date.now;
    this.random = services.random ?? Math.random;
    const volume = loadVolume();
    const eqPreset = loadEqPreset();
    const customBands = loadCustomBands();
    this.bands = bandsFor(eqPreset, customBands);
    this.state = {
      queue: [],
      currentIndex: null,
      isPlaying: false,
      duration: 0,
      volume,
      isMuted: false,
      isShuffle: loadShuffle(),
      sleepTimer: null,
      sleepTimerSet: null,
      currentSignedUrl: null,
      queueSource: null,
      crossfadeSecs: loadCrossfade(),
      eqPreset,
      customBands,
      playbackRate: 1,
      repeatMode: "off",
      notice: null,
    };
    this.output = new AudioOutput(services.createContext);
    this.output.setVolume(volume);
    this.output.applyBands(this.bands);
    this.keeper = new SessionKeeper(services.keeper);
    this.output.onRunning = () => {
      if (this.state.isPlaying && this.keeper.reassert()) this.note("the context runs again: the desktop's element begins again");
    };
    this.audioRef = { current: this.clock() };
    this.unbindSession = bindMediaSession(this);
    // The context's first start (the sound server's stream opening) is slow on a busy machine: it
    // is made and started once now, and waits suspended for the first play.
    setTimeout(() => this.warm(), 0);
  }

  private note(text: string) {
    this.trace.push(`${this.output.time().toFixed(3)} ${text}`);
    if (this.trace.length > traceLength) this.trace.splice(0, this.trace.length - traceLength);
  }

  private warm() {
    if (this.stopped || this.output.ctx) return;
    if (!this.output.open()) return;
    void this.output.resume().then(() => {
      if (!this.state.isPlaying && !this.stopped) void this.output.suspend();
    });
  }

  // --- subscriptions ---

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  subscribePosition = (listener: () => void) => {
    this.positionListeners.add(listener);
    return () => void this.positionListeners.delete(listener);
  };
  getState = () => this.state;
  getPosition = () => this.position;

  // `quiet` changes made while a start loads are published once its first block is scheduled (or
  // after startQuietMs): a render of the pages then would hold up the page's thread that
  // schedules it. Any other change publishes at once.
  private set(patch: Partial<PlayerState>, quiet = false) {
    const keys = Object.keys(patch) as (keyof PlayerState)[];
    if (keys.every((k) => Object.is(patch[k], this.state[k]))) return;
    this.state = { ...this.state, ...patch };
    if (quiet && this.quietTimer !== null) this.held = true;
    else this.publish();
  }

  private setPosition(t: number, quiet = false) {
    if (t === this.position) return;
    this.position = t;
    if (quiet && this.quietTimer !== null) this.heldPosition = true;
    else for (const l of this.positionListeners) l();
  }

  private publish() {
    this.held = false;
    for (const l of this.listeners) l();
  }

  private beginQuiet() {
    if (this.quietTimer !== null) clearTimeout(this.quietTimer);
    this.quietTimer = setTimeout(() => this.endQuiet(), startQuietMs);
  }

  private dropQuiet() {
    if (this.quietTimer !== null) clearTimeout(this.quietTimer);
    this.quietTimer = null;
    this.afterStart = null;
  }

  // Work that can wait until the start has its first block scheduled.
  private whenStarted(work: () => void) {
    if (this.quietTimer === null) work();
    else this.afterStart = work;
  }

  private endQuiet() {
    if (this.quietTimer === null) return;
    clearTimeout(this.quietTimer);
    this.quietTimer = null;
    const position = this.heldPosition;
    this.heldPosition = false;
    if (position) for (const l of this.positionListeners) l();
    if (this.held) this.publish();
    const after = this.afterStart;
    this.afterStart = null;
    after?.();
  }

  // --- the clock the pages read ---

  // The second of the current track sounding now.
  livePosition(): number {
    const voice = this.active?.voice;
    if (!voice || !this.output.ctx) return this.position;
    const t = voice.positionAt(this.output.time());
    const d = this.state.duration;
    return Math.max(0, d > 0 ? Math.min(t, d) : t);
  }

  private clock(): PlayerClock {
    const engine = this;
    return {
      get currentTime() {
        return engine.livePosition();
      },
      set currentTime(t: number) {
        engine.seek(t);
      },
      get duration() {
        return engine.state.duration > 0 ? engine.state.duration : NaN;
      },
      get paused() {
        return !engine.state.isPlaying;
      },
      get ended() {
        return engine.atEnd;
      },
      get muted() {
        return engine.state.isMuted;
      },
      set muted(m: boolean) {
        if (m !== engine.state.isMuted) engine.toggleMute();
      },
      get volume() {
        return engine.state.volume;
      },
      set volume(v: number) {
        engine.setVolume(v);
      },
      get playbackRate() {
        return engine.state.playbackRate;
      },
      set playbackRate(r: number) {
        engine.setPlaybackRate(r);
      },
      get readyState() {
        const voice = engine.active?.voice;
        return voice && voice.startTime !== null ? 4 : 0;
      },
      get src() {
        return engine.state.currentSignedUrl ?? "";
      },
      get trace() {
        return engine.trace;
      },
      get session() {
        return engine.keeper.element;
      },
      getAttribute: (name: string) => (name === "src" ? engine.state.currentSignedUrl : null),
      pause: () => engine.pause(),
      play: async () => {
        if (!engine.state.isPlaying) await engine.togglePlay();
      },
    };
  }

  // --- URLs ---

  private cachedUrl(id: string): string | null {
    const hit = this.urls.get(id);
    if (!hit) return null;
    if (this.now() - hit.at >= urlLifetimeMs) {
      this.urls.delete(id);
      return null;
    }
    return hit.url;
  }

  prefetchUrls(ids: string[]) {
    for (const id of ids) {
      if (this.cachedUrl(id) !== null || this.inflight.has(id)) continue;
      this.openErrors.delete(id);
      const request = this.services
        .openForPlayback(id)
        .catch((error: unknown) => {
          const reason = error instanceof Error ? error.message : "";
          if (reason) this.openErrors.set(id, reason);
          return null;
        })
        .then((url) => {
          if (url && this.inflight.get(id) === request) this.urls.set(id, { url, at: this.now() });
          return url;
        })
        .finally(() => {
          if (this.inflight.get(id) === request) this.inflight.delete(id);
        });
      this.inflight.set(id, request);
    }
  }

  private async urlFor(id: string): Promise<string | null> {
    const cached = this.cachedUrl(id);
    if (cached) return cached;
    this.prefetchUrls([id]);
    const url = await this.inflight.get(id);
    return url ?? this.cachedUrl(id);
  }

  private prefetchAround(index: number) {
    const q = this.state.queue;
    this.prefetchUrls([q[index + 1], q[index - 1]].filter(Boolean).map((t) => t.id));
  }

  // The decoded route for the address a track plays from: a plain track's signed address is
  // opened as a stream of the program first (once per address).
  private async baseFor(entry: QueueTrack, url: string): Promise<string | null> {
    const base = decodedBase(url);
    if (base) return base;
    let stream = this.streams.get(url);
    if (!stream) {
      stream = this.services.openStream(entry, url).catch(() => null);
      this.streams.set(url, stream);
    }
    const opened = await stream;
    if (!opened) this.streams.delete(url);
    return opened ? decodedBase(opened) : null;
  }

  // --- voices ---

  private freeLane(): number {
    const used = new Set([this.active?.voice, this.incoming?.voice, this.outgoing].filter(Boolean).map((v) => v!.lane));
    for (let lane = 0; lane < laneCount; lane++) if (!used.has(lane)) return lane;
    return 0;
  }

  private newVoice(base: string, from: number, duration: number): Voice | null {
    const ctx = this.output.open();
    const gain = this.output.voiceGain();
    if (!ctx || !gain) return null;
    this.output.ensureFilters();
    const host = { ctx, destination: gain, fetchBlock: this.services.fetchBlock, now: this.now };
    return new Voice(host, base, this.freeLane(), from, clampTempo(this.state.playbackRate), duration, gain);
  }

  private dropIncoming() {
    this.armGen++;
    this.arming = null;
    if (this.incoming) {
      this.incoming.voice.stop();
      // The playing track fades out no more.
      const voice = this.active?.voice;
      if (voice && this.incoming.plan.fade > 0) holdLevel(voice.gain, this.output.time());
    }
    this.incoming = null;
  }

  private dropOutgoing() {
    this.outgoing?.stop();
    this.outgoing = null;
  }

  private stopVoices() {
    this.dropIncoming();
    this.dropOutgoing();
    this.active?.voice?.stop();
    if (this.active) this.active.voice = null;
  }

  private phase(): Phase {
    if (this.incoming) return "armed";
    if (this.outgoing) return "fading";
    return "none";
  }

  // --- the ticker ---

  private startTicker() {
    if (this.ticker !== null) return;
    this.clockSeen = { time: -1, at: this.now(), strikes: 0 };
    this.ticker = setInterval(() => this.tick(), tickMs);
  }

  private stopTicker() {
    if (this.ticker !== null) clearInterval(this.ticker);
    this.ticker = null;
  }

  private tick() {
    const a = this.active;
    const voice = a?.voice;
    if (!a || !voice || !this.state.isPlaying) return;
    if (this.watchClock()) return;
    const now = this.output.time();

    if (this.incoming?.voice.started) this.handOver();
    if (this.outgoing && (this.outgoing.ended || this.outgoing.isStopped)) this.dropOutgoing();
    const current = this.active!;
    const v = current.voice!;
    // The decoder knows the track's length better than its row.
    if (v.duration > 0 && v.duration !== this.state.duration) this.set({ duration: v.duration });
    v.pump();
    this.incoming?.voice.pump();
    this.checkArmed();
    if (!this.incoming && !this.arming && current.entry !== this.armFailed) {
      const position = v.positionAt(now);
      const duration = v.duration || current.entry.duration || 0;
      if (shouldArm({ position, duration, rate: this.state.playbackRate, fadeSecs: this.state.crossfadeSecs, repeat: this.state.repeatMode })) this.arm();
    }
    if (!this.incoming && v.ended) {
      this.trackEnd();
      return;
    }

    const at = this.now();
    if (at - this.lastPublish >= positionMs) {
      this.lastPublish = at;
      const position = this.livePosition();
      this.setPosition(position);
      this.keeper.follow(this.state.duration, position, this.state.playbackRate, true);
    }
    if (at - this.lastSave >= saveEveryMs) this.persist();
  }

  // The engine's own stall: the context's clock standing while the player plays. True when the
  // tick should look no further.
  private watchClock(): boolean {
    const t = this.output.time();
    const at = this.now();
    const seen = this.clockSeen;
    if (t !== seen.time) {
      if (seen.time >= 0 && t - seen.time > 0) seen.strikes = 0;
      seen.time = t;
      seen.at = at;
      return false;
    }
    const running = this.output.running();
    const patience = running ? stallMs : resumeMs;
    if (at - seen.at < patience) {
      if (!running && at - seen.at >= stallMs && seen.strikes === 0) {
        seen.strikes = 1;
        void this.output.resume();
      }
      return false;
    }
    seen.at = at;
    this.note(`clock stood ${running ? "running" : "not running"}, strike ${seen.strikes}`);
    if (running && seen.strikes === 0) {
      seen.strikes = 1;
      const ctx = this.output.ctx;
      void ctx?.suspend().then(() => ctx.resume()).catch(() => {});
      return true;
    }
    seen.strikes = 0;
    this.renewContext();
    return true;
  }

  // A new context; the track goes on from where it was heard.
  private renewContext() {
    const a = this.active;
    if (!a) return;
    this.note("a new context");
    const at = this.livePosition();
    this.stopVoices();
    this.output.recreate();
    void this.output.resume();
    this.clockSeen = { time: -1, at: this.now(), strikes: 0 };
    this.playVoice(a, at);
  }

  private playVoice(a: Playing, from: number) {
    const voice = this.newVoice(a.base, from, this.state.duration || a.entry.duration || 0);
    a.voice = voice;
    if (!voice) {
      this.stopFailed(true);
      return;
    }
    voice.onFail = (error) => void this.voiceFailed(voice, error);
    voice.onUnderrun = (late, when) => this.note(`late block of ${a.entry.id}: ${(late * 1000).toFixed(0)} ms, at ${when.toFixed(3)}`);
    this.note(`start ${a.entry.id} at ${from.toFixed(3)} s, lane ${voice.lane}`);
    voice.onFirstBlock = () => {
      this.note(`first block of ${a.entry.id}, sounding at ${voice.startTime?.toFixed(3)}`);
      if (a.voice !== voice) return;
      this.loading = false;
      a.sounded = true;
      this.failed.clear();
      if (voice.duration > 0) this.set({ duration: voice.duration }, true);
      this.endQuiet();
      // A play counts once its audio comes: one that fails to start is none.
      if (a.uncounted) {
        a.uncounted = false;
        this.services.recordRecentPlay(a.entry);
        this.services.recordPlayEvent(a.entry);
      }
      // The desktop's element follows once the sound is on its way, off the start's path.
      this.keeper.follow(this.state.duration, this.livePosition(), this.state.playbackRate, this.state.isPlaying);
    };
    voice.start();
  }

  // --- hand-overs ---

  private async arm() {
    const current = this.active;
    if (!current?.voice) return;
    if (this.state.isShuffle && this.shuffleOrder.length === 0)
      this.shuffleOrder = orderWithout(this.state.queue.length, this.state.currentIndex, this.random);
    const index = followingEntry(this.followState());
    if (index === null) return;
    const entry = this.state.queue[index];
    const gen = ++this.armGen;
    this.arming = { gen, entry };
    this.note(`arming ${entry.id}`);
    current.voice.toTheEnd();
    const url = this.cachedUrl(entry.id) ?? (await this.urlFor(entry.id));
    const base = url ? await this.baseFor(entry, url) : null;
    if (gen !== this.armGen || this.active !== current || !current.voice) return;
    if (!url || !base) {
      this.arming = null;
      this.armFailed = current.entry;
      return;
    }
    const place = () => {
      if (gen !== this.armGen || this.active !== current || !current.voice || current.voice.endTime === null) return;
      this.arming = null;
      const now = this.output.time();
      const plan = planStart(current.voice.endTime, this.state.crossfadeSecs, this.state.repeatMode, now);
      const lookup = this.state.queue.indexOf(entry);
      const voice = this.newVoice(base, 0, entry.duration ?? 0);
      if (!voice || lookup < 0) return;
      voice.onFail = () => {
        if (this.incoming?.voice !== voice) return;
        this.dropIncoming();
        this.armFailed = current.entry;
      };
      this.incoming = { index: lookup, entry, url, voice, plan };
      voice.onUnderrun = (late, when) => this.note(`late block of armed ${entry.id}: ${(late * 1000).toFixed(0)} ms, at ${when.toFixed(3)}`);
      voice.onFirstBlock = () => this.note(`first block of armed ${entry.id}, sounding at ${voice.startTime?.toFixed(3)}`);
      this.note(`armed ${entry.id} at ${plan.at.toFixed(3)}, fade ${plan.fade}, lane ${voice.lane}`);
      this.applyPlan(plan);
      voice.start(plan.at);
    };
    if (current.voice.endTime !== null) place();
    else current.voice.onEndKnown = place;
  }

  // The levels of a hand-over: a crossfade is two linear ramps on the context's clock.
  private applyPlan(plan: Plan) {
    const out = this.active?.voice;
    const inc = this.incoming?.voice;
    const now = this.output.time();
    if (out) holdLevel(out.gain, now);
    if (!inc) return;
    inc.gain.gain.cancelScheduledValues(now);
    if (plan.fade > 0) {
      inc.gain.gain.setValueAtTime(0, Math.max(now, plan.at));
      inc.gain.gain.linearRampToValueAtTime(1, plan.at + plan.fade);
      if (out) {
        out.gain.gain.setValueAtTime(1, Math.max(now, plan.at));
        out.gain.gain.linearRampToValueAtTime(0, plan.at + plan.fade);
      }
    } else {
      inc.gain.gain.setValueAtTime(1, now);
    }
  }

  // The armed entry still is the one that follows; one that no longer does is let go.
  private checkArmed() {
    const armed = this.incoming ?? (this.arming ? { entry: this.arming.entry } : null);
    if (!armed) return;
    if (this.incoming?.voice.started) return;
    const index = followingEntry(this.followState());
    const follows = index !== null && this.state.queue[index] === armed.entry;
    if (!follows) {
      this.dropIncoming();
      return;
    }
    if (this.incoming) this.incoming.index = index!;
  }

  private followState() {
    return {
      repeat: this.state.repeatMode,
      shuffle: this.state.isShuffle,
      shuffleOrder: this.shuffleOrder,
      stopAtEnd: this.stopAtEnd,
      current: this.state.currentIndex,
      length: this.state.queue.length,
    };
  }

  // The armed entry sounds: it is the current one from here.
  private handOver() {
    const inc = this.incoming;
    const before = this.active;
    if (!inc || !before) return;
    this.incoming = null;
    this.note(`hand-over to ${inc.entry.id}`);
    if (inc.plan.fade > 0 && before.voice && !before.voice.ended) this.outgoing = before.voice;
    else before.voice?.stop();
    const repeated = inc.index === before.index && this.state.repeatMode === "one";
    this.active = { index: inc.index, entry: inc.entry, url: inc.url, base: inc.voice.base, voice: inc.voice, sounded: true, uncounted: false };
    this.failed.clear();
    this.armFailed = null;
    this.reopened = false;
    this.needsReload = false;
    inc.voice.onFail = (error) => void this.voiceFailed(inc.voice, error);
    this.shuffleOrder = this.shuffleOrder.filter((i) => i !== inc.index);
    const duration = inc.voice.duration || inc.entry.duration || 0;
    const position = this.livePosition();
    this.set({ currentIndex: inc.index, duration, currentSignedUrl: inc.url, isPlaying: true });
    this.setPosition(position);
    this.keeper.follow(duration, position, this.state.playbackRate, true);
    this.keeper.place(position);
    if (!repeated) {
      this.services.recordRecentPlay(inc.entry);
      this.services.recordPlayEvent(inc.entry);
    }
    this.prefetchAround(inc.index);
    this.persist();
  }

  // The track ended with nothing armed behind it.
  private trackEnd() {
    const current = this.state.currentIndex;
    if (current === null) return;
    const action = trackEndAction({
      stopAtEnd: this.stopAtEnd,
      repeat: this.state.repeatMode,
      shuffle: this.state.isShuffle,
      current,
      length: this.state.queue.length,
    });
    switch (action.kind) {
      case "stop-for-sleep":
        this.stopAtEnd = false;
        this.set({ sleepTimerSet: null, sleepTimer: null });
        this.endHere();
        return;
      case "restart":
        void this.startEntry(current, 0, ++this.startGen, false);
        return;
      case "shuffle":
        this.autoAdvance = true;
        void this.playAt(this.nextShuffleIndex());
        return;
      case "play":
        this.autoAdvance = true;
        void this.playAt(action.index);
        return;
      case "stop":
        this.endHere();
    }
  }

  // The queue stops at the end of the current track; a play starts it again from its beginning.
  private endHere() {
    this.stopVoices();
    this.atEnd = true;
    this.stopTicker();
    const d = this.state.duration;
    this.setPosition(d > 0 ? d : this.position);
    this.set({ isPlaying: false });
    this.keeper.follow(d, this.position, this.state.playbackRate, false);
    void this.output.suspend();
    this.persist();
  }

  private nextShuffleIndex(): number {
    const taken = takeShuffleIndex(this.shuffleOrder, this.state.queue.length, this.state.currentIndex, this.random);
    this.shuffleOrder = taken.order;
    return taken.index;
  }

  // --- starting ---

  loadQueue = (tracks: QueueTrack[], source?: string, quiet = false) => {
    this.touched = true;
    this.shuffleOrder = orderWithout(tracks.length, null, this.random);
    this.set({ queue: tracks, ...(source !== undefined ? { queueSource: source } : {}) }, quiet);
  };

  // An encrypted entry that cannot be opened leaves the queue that plays now in place, so the bar
  // never names a track other than the one heard.
  playTracks = async (tracks: QueueTrack[], index: number, source?: string): Promise<void> => {
    const entry = tracks[index];
    if (!entry) return;
    const ticket = ++this.queueTicket;
    if (entry.storage_path?.endsWith(".velm")) {
      const url = await this.urlFor(entry.id);
      if (ticket !== this.queueTicket) return;
      if (!url) {
        this.showNotice(cannotPlay(entry, this.openReason(entry.id)));
        return;
      }
    }
    this.failed.clear();
    const copy = [...tracks];
    this.beginQuiet();
    this.loadQueue(copy, source, true);
    void this.playAt(copy.indexOf(entry));
  };

  playAt = async (index: number): Promise<void> => {
    const entry = this.state.queue[index];
    if (!entry) return;
    const gen = ++this.startGen;
    const auto = this.autoAdvance || this.skipping;
    if (!this.skipping) this.failed.clear();
    this.autoAdvance = false;
    this.skipping = false;

    // A skip to the entry armed behind the playing one starts it at once with what it holds.
    if (onSkip(this.incoming && !this.incoming.voice.started ? "armed" : "none", this.incoming?.index ?? null, index) === "use-armed") {
      const inc = this.incoming!;
      if (inc.entry === entry && inc.voice.moveStart(this.output.time() + leadSecs)) {
        this.active?.voice?.stop();
        inc.plan = { at: inc.voice.startTime ?? this.output.time(), fade: 0 };
        inc.voice.gain.gain.cancelScheduledValues(this.output.time());
        inc.voice.gain.gain.setValueAtTime(1, this.output.time());
        if (this.active) this.active.voice = null;
        this.handOver();
        return;
      }
    }

    // A cached URL is taken without yielding, so the first block is asked for before React renders.
    if (entry.storage_path?.endsWith(".velm")) {
      const url = this.cachedUrl(entry.id) ?? (await this.urlFor(entry.id));
      if (gen !== this.startGen) return;
      if (!url) {
        // Chosen by hand, it leaves the track that plays as it was.
        if (auto) this.unplayable(index, entry, this.openReason(entry.id), true);
        else this.showNotice(cannotPlay(entry, this.openReason(entry.id)));
        return;
      }
    }
    this.beginQuiet();
    await this.startEntry(index, 0, gen, true);
  };

  // Starts entry `index` at second `from`, afresh.
  private async startEntry(index: number, from: number, gen: number, quiet: boolean) {
    const entry = this.state.queue[index];
    if (!entry) return;
    this.prefetchUrls([entry.id]);
    this.stopVoices();
    this.output.open();
    void this.output.resume();
    this.output.ensureFilters();
    this.reopened = false;
    this.armFailed = null;
    this.atEnd = false;
    this.loading = true;
    this.pendingSeek = null;
    this.shuffleOrder = this.shuffleOrder.filter((i) => i !== index);
    this.setPosition(from, quiet);
    this.set({ currentIndex: index, duration: entry.duration ?? 0, isPlaying: true, currentSignedUrl: null }, quiet);
    this.startTicker();

    const url = this.cachedUrl(entry.id) ?? (await this.urlFor(entry.id));
    if (gen !== this.startGen) return;
    const base = url ? await this.baseFor(entry, url) : null;
    if (gen !== this.startGen) return;
    if (!url || !base) {
      this.loading = false;
      this.unplayable(index, entry, url ? playerText.noStream : this.openReason(entry.id), false);
      return;
    }
    this.needsReload = false;
    const a: Playing = { index, entry, url, base, voice: null, sounded: false, uncounted: true };
    this.active = a;
    this.playVoice(a, this.pendingSeek ?? from);
    this.pendingSeek = null;
    this.set({ currentSignedUrl: url }, quiet);
    this.persist();
    this.whenStarted(() => this.prefetchAround(index));
  }

  // A voice whose blocks do not come: the stream is opened once more at the same place (its
  // signed source may have run out), then the bar stops with a notice.
  private async voiceFailed(voice: Voice, error: unknown) {
    const a = this.active;
    if (!a || a.voice !== voice) return;
    this.note(`blocks of ${a.entry.id} failed${this.reopened ? " again" : ""}: ${error instanceof Error ? error.message : String(error)}`);
    const at = this.livePosition();
    const gen = this.startGen;
    this.urls.delete(a.entry.id);
    this.streams.delete(a.url);
    if (!this.reopened) {
      this.reopened = true;
      this.dropIncoming();
      voice.stop();
      a.voice = null;
      const url = await this.urlFor(a.entry.id);
      const base = url ? await this.baseFor(a.entry, url) : null;
      if (gen !== this.startGen || this.active !== a) return;
      if (url && base) {
        Object.assign(a, { url, base });
        this.set({ currentSignedUrl: url });
        this.playVoice(a, at);
        return;
      }
    }
    if (a.sounded) {
      this.stopFailed(true);
      return;
    }
    this.loading = false;
    this.unplayable(a.index, a.entry, blockFailure(error), false);
  }

  private openReason(id: string): string {
    return this.openErrors.get(id) ?? playerText.notOpened;
  }

  // An entry that cannot be played: a notice names it and says why, and the queue goes on with the
  // next entry that can be. Where none can, it stops, unless `keepCurrent` and a track still plays
  // (the entry was only to follow it).
  private unplayable(index: number, entry: QueueTrack, reason: string, keepCurrent: boolean) {
    this.note(`${entry.id} cannot be played`);
    this.failed.add(entry);
    const named = cannotPlay(entry, reason);
    const next = this.followingPlayable(index);
    if (next !== null) {
      this.showNotice(named);
      this.skipping = true;
      void this.playAt(next);
      return;
    }
    const everyEntry = this.state.queue.length > 1 && this.state.queue.every((t) => this.failed.has(t));
    this.failed.clear();
    this.showNotice(everyEntry ? `${named} ${playerText.nothingPlayable}` : named);
    if (keepCurrent && this.active?.voice && this.state.isPlaying) return;
    this.stopFailed(false);
    this.persist();
  }

  // The entry after `from` in the order of play that is not known to fail, or null.
  private followingPlayable(from: number): number | null {
    const q = this.state.queue;
    const wrap = this.state.repeatMode !== "off";
    let at = from;
    for (let draws = 0; draws < 2 * q.length; draws++) {
      const next = this.state.isShuffle ? this.nextShuffleIndex() : at + 1 < q.length ? at + 1 : wrap ? 0 : null;
      if (next === null || !q[next]) return null;
      if (!this.failed.has(q[next])) return next;
      at = next;
    }
    return null;
  }

  private stopFailed(withNotice: boolean) {
    this.loading = false;
    this.needsReload = true;
    this.stopVoices();
    this.stopTicker();
    this.set({ isPlaying: false });
    this.keeper.follow(this.state.duration, this.position, this.state.playbackRate, false);
    void this.output.suspend();
    if (withNotice) this.showNotice(playerText.playbackFailed);
  }

  // --- transport ---

  togglePlay = async () => {
    if (this.loading) {
      this.startGen++;
      this.loading = false;
      this.needsReload = true;
      this.stopVoices();
      this.stopTicker();
      this.set({ isPlaying: false });
      this.keeper.follow(this.state.duration, this.position, this.state.playbackRate, false);
      return;
    }
    if (this.state.isPlaying) {
      this.pause();
      return;
    }
    const current = this.state.currentIndex;
    if (current === null) return;
    if (this.needsReload || this.atEnd || !this.active?.voice) {
      const from = this.atEnd ? 0 : this.position;
      void this.startEntry(current, from, ++this.startGen, true);
      return;
    }
    this.set({ isPlaying: true });
    this.startTicker();
    const ok = await this.output.resume();
    if (!ok && !this.output.running()) this.clockSeen.at = this.now();
    this.keeper.follow(this.state.duration, this.livePosition(), this.state.playbackRate, true);
  };

  pause = () => {
    if (this.loading) {
      void this.togglePlay();
      return;
    }
    if (!this.state.isPlaying) return;
    const position = this.livePosition();
    this.stopTicker();
    void this.output.suspend();
    this.setPosition(position);
    this.set({ isPlaying: false });
    this.keeper.follow(this.state.duration, position, this.state.playbackRate, false);
    this.persist();
  };

  seek = (t: number) => {
    const a = this.active;
    const target = Math.max(0, t);
    if (!a?.voice) {
      if (this.loading) this.pendingSeek = target;
      this.atEnd = false;
      this.setPosition(target);
      return;
    }
    const action = onSeek(this.phase(), target, a.voice.duration || this.state.duration);
    if (action.kind === "end") {
      this.dropOutgoing();
      if (this.incoming && !this.incoming.voice.started && this.incoming.voice.moveStart(this.output.time() + leadSecs)) {
        this.incoming.plan = { at: this.incoming.voice.startTime ?? this.output.time(), fade: 0 };
        this.incoming.voice.gain.gain.cancelScheduledValues(this.output.time());
        this.incoming.voice.gain.gain.setValueAtTime(1, this.output.time());
        a.voice.stop();
        a.voice = null;
        this.handOver();
        return;
      }
      this.dropIncoming();
      this.trackEnd();
      return;
    }
    if (action.dropArmed) this.dropIncoming();
    if (action.dropOutgoing) this.dropOutgoing();
    this.armFailed = null;
    a.voice.stop();
    this.playVoice(a, target);
    this.setPosition(target);
    this.keeper.place(target);
    this.persist();
  };

  next = () => {
    const current = this.state.currentIndex;
    if (current === null) return;
    if (this.state.isShuffle) {
      this.autoAdvance = true;
      void this.playAt(this.nextShuffleIndex());
      return;
    }
    if (current < this.state.queue.length - 1) {
      this.autoAdvance = true;
      void this.playAt(current + 1);
    }
  };

  prev = () => {
    const current = this.state.currentIndex;
    if (current === null) return;
    const action = prevAction(this.livePosition(), current, this.needsReload);
    if (action === "reload") void this.playAt(current);
    else if (action === "previous") void this.playAt(current - 1);
    else if (this.active?.voice) {
      this.seek(0);
      if (!this.state.isPlaying) void this.togglePlay();
    } else void this.playAt(current);
  };

  toggleShuffle = () => {
    const on = !this.state.isShuffle;
    saveShuffle(on);
    if (on) this.shuffleOrder = orderWithout(this.state.queue.length, this.state.currentIndex, this.random);
    this.set({ isShuffle: on });
  };

  toggleRepeat = () => {
    const nextMode: Record<RepeatMode, RepeatMode> = { off: "all", all: "one", one: "off" };
    this.set({ repeatMode: nextMode[this.state.repeatMode] });
    this.checkArmed();
  };

  // --- queue edits ---

  removeFromQueue = (i: number) => {
    const queue = this.state.queue.filter((_, at) => at !== i);
    if (queue.length === this.state.queue.length) return;
    const current = this.state.currentIndex;
    if (current === i) {
      this.startGen++;
      this.loading = false;
      this.stopVoices();
      this.active = null;
      this.stopTicker();
      this.keeper.clear();
      void this.output.suspend();
      this.set({ isPlaying: false });
    }
    this.shuffleOrder = orderAfterRemove(this.shuffleOrder, i);
    this.set({ queue, currentIndex: indexAfterRemove(current, i) });
    if (this.active) this.active.index = this.state.currentIndex ?? this.active.index;
    this.checkArmed();
    this.persist();
  };

  reorderQueue = (from: number, to: number) => {
    const q = this.state.queue;
    if (from === to || !q[from] || to < 0 || to >= q.length) return;
    const queue = [...q];
    const [moved] = queue.splice(from, 1);
    queue.splice(to, 0, moved);
    const current = this.state.currentIndex;
    this.shuffleOrder = orderAfterMove(this.shuffleOrder, from, to);
    this.set({ queue, currentIndex: current === null ? null : indexAfterMove(current, from, to) });
    if (this.active && this.state.currentIndex !== null) this.active.index = this.state.currentIndex;
    this.checkArmed();
    this.persist();
  };

  playNext = (track: QueueTrack) => {
    const current = this.state.currentIndex;
    const at = current === null ? 0 : current + 1;
    const queue = [...this.state.queue];
    queue.splice(at, 0, track);
    this.shuffleOrder = orderAfterInsert(this.shuffleOrder, at, this.state.isShuffle);
    this.set({ queue });
    this.checkArmed();
    this.prefetchUrls([track.id]);
    this.persist();
  };

  // --- volume and rate ---

  setVolume = (v: number) => {
    const volume = Math.min(1, Math.max(0, v));
    this.set({ volume });
    this.output.setVolume(volume);
    if (volume > 0 && this.state.isMuted) {
      this.output.setMuted(false);
      this.set({ isMuted: false });
    }
    saveVolume(volume);
  };

  toggleMute = () => {
    const muted = !this.state.isMuted;
    this.output.setMuted(muted);
    this.set({ isMuted: muted });
  };

  // The rate is a tempo: the program's decoder stretches the audio and keeps its pitch. The
  // track goes on from where it is at the new tempo; a hand-over is armed again.
  setPlaybackRate = (rate: number) => {
    const r = clampTempo(rate);
    this.set({ playbackRate: r });
    const a = this.active;
    if (!a?.voice) return;
    const at = this.livePosition();
    this.dropIncoming();
    this.dropOutgoing();
    a.voice.stop();
    this.playVoice(a, at);
    this.keeper.follow(this.state.duration, at, r, this.state.isPlaying);
  };

  // --- sleep timer ---

  setSleepTimer = (minutes: number | null) => {
    if (this.sleepTimer !== null) clearInterval(this.sleepTimer);
    this.sleepTimer = null;
    this.output.fadeSleep(1, 0);
    this.stopAtEnd = minutes === 0;
    this.set({ sleepTimerSet: minutes, sleepTimer: minutes ? Math.round(60 * minutes) : null });
    this.checkArmed();
    if (!minutes) return;
    let rest = Math.round(60 * minutes);
    if (rest <= sleepFadeSeconds) this.output.fadeSleep(0, rest);
    this.sleepTimer = setInterval(() => {
      rest -= 1;
      if (rest <= 0) {
        if (this.sleepTimer !== null) clearInterval(this.sleepTimer);
        this.sleepTimer = null;
        this.set({ sleepTimerSet: null, sleepTimer: null });
        this.dropIncoming();
        this.pause();
        // The level comes back once the context stands, so that nothing is heard of it.
        void this.output.suspend().then(() => this.output.fadeSleep(1, 0));
        return;
      }
      this.set({ sleepTimer: rest });
      if (rest === sleepFadeSeconds) this.output.fadeSleep(0, rest);
    }, 1000);
  };

  // --- equalizer ---

  setCrossfade = (seconds: number) => {
    saveCrossfade(seconds);
    this.set({ crossfadeSecs: seconds });
    const inc = this.incoming;
    if (!inc || inc.voice.started) return;
    const change = onFadeChange(this.phase(), this.active?.voice?.endTime ?? null, seconds, this.state.repeatMode, this.output.time());
    if (change.kind !== "replan") return;
    if (!inc.voice.moveStart(change.plan.at)) return;
    inc.plan = change.plan;
    this.applyPlan(change.plan);
  };

  setEQ = (key: string) => this.applyEq(key, bandsFor(key, loadCustomBands()));

  setCustomEQ = (bands: number[]) => {
    saveCustomBands(bands);
    this.set({ customBands: bands });
    this.applyEq("custom", bands);
  };

  private applyEq(key: string, bands: number[]) {
    this.bands = bands;
    saveEqPreset(key);
    this.set({ eqPreset: key });
    this.output.applyBands(bands);
  }

  // --- notices ---

  showNotice = (text: string) => {
    if (this.noticeTimer !== null) clearTimeout(this.noticeTimer);
    this.set({ notice: text });
    this.noticeTimer = setTimeout(() => {
      this.noticeTimer = null;
      this.set({ notice: null });
    }, noticeMs);
  };

  // --- what played last, kept across restarts ---

  // Stores the queue, the entry and where it stands, for the signed-in user.
  persist = () => {
    this.lastSave = this.now();
    const userId = this.services.userId?.() ?? null;
    if (!userId) return;
    const index = this.state.currentIndex;
    if (index === null || this.state.queue.length === 0) {
      // Only what this page load played or brought back is forgotten: a page that never played
      // leaves the stored entry to the next start.
      if (this.touched || this.restoredFor === userId) writeLastPlayed(userId, null);
      return;
    }
    const position = this.state.isPlaying ? this.livePosition() : this.position;
    writeLastPlayed(userId, { queue: this.state.queue, index, position, source: this.state.queueSource });
  };

  // After a restart: the user's last entry is back, paused where it stood. Nothing is opened
  // until it plays. A queue already there stays.
  restore = (userId: string) => {
    if (this.restoredFor === userId) return;
    this.restoredFor = userId;
    if (this.state.queue.length > 0 || this.state.currentIndex !== null) return;
    const last = readLastPlayed(userId);
    if (!last) return;
    const entry = last.queue[last.index];
    this.shuffleOrder = orderWithout(last.queue.length, last.index, this.random);
    this.needsReload = true;
    this.atEnd = false;
    this.setPosition(last.position);
    this.set({
      queue: last.queue,
      currentIndex: last.index,
      duration: entry.duration ?? 0,
      isPlaying: false,
      queueSource: last.source,
      currentSignedUrl: null,
    });
    this.keeper.follow(entry.duration ?? 0, last.position, this.state.playbackRate, false);
  };

  // After a sign-out nothing of the previous user's may play again: the queue, the voices, the URL
  // cache, the native side's streams and every user's stored last entry all go.
  signOut = () => {
    this.dropQuiet();
    this.stopTicker();
    this.startGen++;
    this.queueTicket++;
    this.stopVoices();
    this.active = null;
    if (this.sleepTimer !== null) clearInterval(this.sleepTimer);
    this.sleepTimer = null;
    this.output.fadeSleep(1, 0);
    this.stopAtEnd = false;
    this.loading = false;
    this.needsReload = false;
    this.atEnd = false;
    this.keeper.clear();
    void this.output.suspend();
    this.urls.clear();
    this.inflight.clear();
    this.streams.clear();
    this.shuffleOrder = [];
    this.restoredFor = null;
    clearAllLastPlayed();
    this.setPosition(0);
    this.set({ queue: [], currentIndex: null, isPlaying: false, duration: 0, currentSignedUrl: null, sleepTimer: null, sleepTimerSet: null, queueSource: null });
    this.services.clearStreams();
  };

  // At unmount: everything stops, and the context closes.
  stop() {
    this.stopped = true;
    this.persist();
    this.unbindSession();
    this.dropQuiet();
    this.stopTicker();
    this.startGen++;
    this.stopVoices();
    this.keeper.clear();
    if (this.sleepTimer !== null) clearInterval(this.sleepTimer);
    const ctx = this.output.ctx;
    this.output.ctx = null;
    void ctx?.close().catch(() => {});
  }
}

const cannotPlay = (entry: QueueTrack, reason: string) => playerText.cannotPlay(entry.title || playerText.untitled, reason);

// Why a track's audio did not come: the decoder answers 502 for a file it cannot read as audio.
function blockFailure(error: unknown): string {
  return error instanceof Error && error.message === "status 502" ? playerText.notAudio : playerText.noStream;
}

// A voice back at its full level from now on: a crossfade planned for it goes.
function holdLevel(gain: GainNode, now: number) {
  gain.gain.cancelScheduledValues(now);
  gain.gain.setValueAtTime(1, now);
}
