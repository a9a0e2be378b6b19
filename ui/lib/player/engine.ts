// The one player of a page load, wiring its parts together: the queue (queue.ts), the addresses
// tracks play from (urls.ts), the audio played by one audio context (output.ts) from the
// program's decoded streams, each track a voice (voice.ts) whose blocks are scheduled back to
// back, the next one armed behind the playing one on the other deck (decks.ts) so that it starts
// at the playing one's last frame or a crossfade before it (transition.ts), the sleep timer
// (sleep.ts), volume and the equalizer. Where the player stands is one phase (phase.ts). A silent
// element plays beside it for the desktop's media controls (keeper.ts). React reads the engine
// through PlayerProvider; nothing here renders.
import { isEncrypted } from "@/lib/trackFacts";
import { playerClock, type PlayerClock } from "./clock";
import { Decks, type Playing } from "./decks";
import { bandsFor, loadCrossfade, loadCustomBands, loadEqPreset, saveCrossfade, saveCustomBands, saveEqPreset } from "./equalizer";
import { SessionKeeper, type KeeperHost } from "./keeper";
import { bindMediaSession } from "./mediaSession";
import { AudioOutput, type ContextFactory } from "./output";
import { clampTempo } from "./pcm";
import { isLoading, needsReload, reopened, settled, starting, type PlayerPhase } from "./phase";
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
import { SleepTimer } from "./sleep";
import { freshClock, watchClock } from "./stall";
import { PlayerStore } from "./store";
import { clearAllLastPlayed, loadShuffle, loadVolume, readLastPlayed, saveShuffle, saveVolume, writeLastPlayed } from "./storage";
import { playerText } from "./text";
import { followingEntry, onSeek, onSkip } from "./transition";
import type { QueueTrack } from "./types";
import { UrlCache, type UrlServices } from "./urls";
import { StartBlocks, type Voice } from "./voice";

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

export interface PlayerServices extends UrlServices {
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

export type { PlayerClock } from "./clock";

export const noticeMs = 5000;
export { startQuietMs } from "./store";
// The engine looks at its clock every tickMs while it plays (for a stall: stall.ts), and publishes
// the position every positionMs.
export const tickMs = 100;
export const positionMs = 250;
export { resumeMs, stallMs } from "./stall";
// The position is stored this often while a track plays.
export const saveEveryMs = 5000;
const traceLength = 200;

// How a start came: chosen by the user, the queue moving on, or passing over an entry that cannot
// be played.
type StartCause = "chosen" | "auto" | "skip";

export class PlayerEngine {
  readonly audioRef: { current: PlayerClock | null };

  private readonly store: PlayerStore<PlayerState>;
  private readonly output: AudioOutput;
  readonly keeper: SessionKeeper;
  private readonly urls: UrlCache;
  private readonly starts = new StartBlocks();
  private readonly decks: Decks;
  private readonly sleep: SleepTimer;
  private phase: PlayerPhase = "steady";
  // Entries found unplayable since audio last came or the user chose one: they are passed over,
  // and once every entry is among them the queue stops.
  private failed = new Set<QueueTrack>();
  private shuffleOrder: number[] = [];
  // Each start's generation: a start that another replaced goes no further.
  private startGen = 0;
  // Each queue asked for: one that another replaced while its first entry opened is dropped.
  private queueTicket = 0;
  private pendingSeek: number | null = null;
  private bands: number[];
  private ticker: ReturnType<typeof setInterval> | null = null;
  private lastPublish = 0;
  private lastSave = 0;
  private clockSeen = freshClock(0);
  private noticeTimer: ReturnType<typeof setTimeout> | null = null;
  private restoredFor: string | null = null;
  private readonly now: () => number;
  private readonly random: () => number;
  private readonly unbindSession: () => void;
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
    this.store = new PlayerStore<PlayerState>({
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
    });
    this.output = new AudioOutput(services.createContext);
    this.output.setVolume(volume);
    this.output.applyBands(this.bands);
    this.urls = new UrlCache(services, this.now);
    this.decks = new Decks({
      output: this.output,
      fetchBlock: services.fetchBlock,
      now: this.now,
      starts: this.starts,
      note: (text) => this.note(text),
      rate: () => this.state.playbackRate,
      fadeSecs: () => this.state.crossfadeSecs,
      repeat: () => this.state.repeatMode,
      queue: () => this.state.queue,
      following: () => followingEntry(this.followState()),
      open: (entry) => this.urls.open(entry),
      sounded: (a) => this.sounded(a),
      failed: (voice, error) => void this.voiceFailed(voice, error),
    });
    this.sleep = new SleepTimer({
      fade: (level, seconds) => this.output.fadeSleep(level, seconds),
      left: (seconds) => this.set({ sleepTimer: seconds }),
      end: () => this.sleepEnded(),
    });
    this.keeper = new SessionKeeper(services.keeper);
    this.output.onRunning = () => {
      if (this.state.isPlaying && this.keeper.reassert()) this.note("the context runs again: the desktop's element begins again");
    };
    // The desktop's Pause or Play, taken by WebKit to the context: the player follows, rather than
    // its stall watch starting again what the listener stopped.
    this.output.onOutside = (running) => {
      this.note(`the context was ${running ? "resumed" : "suspended"} from outside`);
      if (running !== this.state.isPlaying) void this.togglePlay();
    };
    this.audioRef = { current: playerClock(this) };
    this.unbindSession = bindMediaSession(this);
    // The context's first start (the sound server's stream opening) is slow on a busy machine: it
    // is made and started once now, and waits suspended for the first play.
    setTimeout(() => this.warm(), 0);
  }

  private note(text: string) {
    this.trace.push(`${this.now().toFixed(0)} ms, ${this.output.time().toFixed(3)} ${text}`);
    if (this.trace.length > traceLength) this.trace.splice(0, this.trace.length - traceLength);
  }

  private warm() {
    if (this.phase === "closed" || this.output.ctx) return;
    if (!this.output.open()) return;
    void this.output.resume().then(() => {
      if (!this.state.isPlaying && this.phase !== "closed") void this.output.suspend();
    });
  }

  // --- what the pages read ---

  get state(): PlayerState {
    return this.store.state;
  }
  get position(): number {
    return this.store.position;
  }
  subscribe = (listener: () => void) => this.store.subscribe(listener);
  subscribePosition = (listener: () => void) => this.store.subscribePosition(listener);
  getState = () => this.store.state;
  getPosition = () => this.store.position;

  // `quiet` changes made while a start loads are published once its first block is scheduled.
  private set(patch: Partial<PlayerState>, quiet = false) {
    this.store.set(patch, quiet);
  }

  private setPosition(t: number, quiet = false) {
    this.store.setPosition(t, quiet);
  }

  // --- the clock the pages read ---

  // The second of the current track sounding now.
  livePosition(): number {
    const voice = this.decks.active?.voice;
    if (!voice || !this.output.ctx) return this.position;
    const t = voice.positionAt(this.output.time());
    const d = this.state.duration;
    return Math.max(0, d > 0 ? Math.min(t, d) : t);
  }

  // Whether the queue stopped at the end of its track.
  get atEnd(): boolean {
    return this.phase === "ended";
  }

  // Whether the current voice has its first block in.
  get sounding(): boolean {
    const voice = this.decks.active?.voice;
    return !!voice && voice.startTime !== null;
  }

  // --- URLs ---

  prefetchUrls(ids: string[]) {
    this.urls.prefetch(ids);
  }

  private prefetchAround(index: number) {
    const q = this.state.queue;
    this.urls.prefetch([q[index + 1], q[index - 1]].filter(Boolean).map((t) => t.id));
  }

  private openReason(id: string): string {
    return this.urls.reason(id) ?? playerText.notOpened;
  }

  // --- the ticker ---

  private startTicker() {
    if (this.ticker !== null) return;
    this.clockSeen = freshClock(this.now());
    this.ticker = setInterval(() => this.tick(), tickMs);
  }

  private stopTicker() {
    if (this.ticker !== null) clearInterval(this.ticker);
    this.ticker = null;
  }

  private tick() {
    const decks = this.decks;
    if (!decks.active?.voice || !this.state.isPlaying) return;
    if (this.watchClock()) return;
    const now = this.output.time();

    if (decks.incoming?.voice.started) this.handOver();
    decks.dropFadedOut();
    const v = decks.active.voice!;
    // The decoder knows the track's length better than its row.
    if (v.duration > 0 && v.duration !== this.state.duration) this.set({ duration: v.duration });
    decks.pump();
    decks.checkArmed();
    if (decks.dueToArm(now)) {
      if (this.state.isShuffle && this.shuffleOrder.length === 0)
        this.shuffleOrder = orderWithout(this.state.queue.length, this.state.currentIndex, this.random);
      void decks.arm();
    }
    if (!decks.incoming && v.ended) {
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

  // The engine's own stall (stall.ts). True when the tick should look no further.
  private watchClock(): boolean {
    const before = this.clockSeen;
    const running = this.output.running();
    const { seen, action } = watchClock(before, this.output.time(), this.now(), running);
    this.clockSeen = seen;
    if (action === "resume") void this.output.resume();
    if (action === "none" || action === "resume") return false;
    this.note(`clock stood ${running ? "running" : "not running"}, strike ${before.strikes}`);
    if (action === "nudge") {
      this.output.nudge();
      return true;
    }
    this.renewContext();
    return true;
  }

  // A new context; the track goes on from where it was heard.
  private renewContext() {
    const a = this.decks.active;
    if (!a) return;
    this.note("a new context");
    const at = this.livePosition();
    this.decks.stopAll();
    this.output.recreate();
    void this.output.resume();
    this.clockSeen = freshClock(this.now());
    this.playVoice(a, at);
  }

  private playVoice(a: Playing, from: number) {
    if (!this.decks.play(a, from, this.state.duration || a.entry.duration || 0)) this.stopFailed(true);
  }

  // The playing entry's first block is scheduled.
  private sounded(a: Playing) {
    const voice = a.voice!;
    this.phase = settled(this.phase);
    a.sounded = true;
    this.failed.clear();
    if (voice.duration > 0) this.set({ duration: voice.duration }, true);
    this.store.endQuiet();
    // A play counts once its audio comes: one that fails to start is none.
    if (a.uncounted) {
      a.uncounted = false;
      this.services.recordRecentPlay(a.entry);
      this.services.recordPlayEvent(a.entry);
    }
    // The desktop's element follows once the sound is on its way, off the start's path.
    this.keeper.follow(this.state.duration, this.livePosition(), this.state.playbackRate, this.state.isPlaying);
  }

  // --- hand-overs ---

  private followState() {
    return {
      repeat: this.state.repeatMode,
      shuffle: this.state.isShuffle,
      shuffleOrder: this.shuffleOrder,
      stopAtEnd: this.sleep.stopsAtEnd,
      current: this.state.currentIndex,
      length: this.state.queue.length,
    };
  }

  // The armed entry sounds: it is the current one from here.
  private handOver() {
    const turn = this.decks.handOver();
    if (!turn) return;
    const { playing, repeated } = turn;
    const voice = playing.voice!;
    this.failed.clear();
    this.phase = reopened(this.phase);
    this.shuffleOrder = this.shuffleOrder.filter((i) => i !== playing.index);
    const duration = voice.duration || playing.entry.duration || 0;
    const position = this.livePosition();
    this.set({ currentIndex: playing.index, duration, currentSignedUrl: playing.url, isPlaying: true });
    this.setPosition(position);
    this.keeper.follow(duration, position, this.state.playbackRate, true);
    this.keeper.place(position);
    if (!repeated) {
      this.services.recordRecentPlay(playing.entry);
      this.services.recordPlayEvent(playing.entry);
    }
    this.prefetchAround(playing.index);
    this.persist();
  }

  // The track ended with nothing armed behind it.
  private trackEnd() {
    const current = this.state.currentIndex;
    if (current === null) return;
    const action = trackEndAction({
      stopAtEnd: this.sleep.stopsAtEnd,
      repeat: this.state.repeatMode,
      shuffle: this.state.isShuffle,
      current,
      length: this.state.queue.length,
    });
    switch (action.kind) {
      case "stop-for-sleep":
        this.sleep.reachedTrackEnd();
        this.set({ sleepTimerSet: null, sleepTimer: null });
        this.endHere();
        return;
      case "restart":
        void this.startEntry(current, 0, ++this.startGen, false);
        return;
      case "shuffle":
        void this.startAt(this.nextShuffleIndex(), "auto");
        return;
      case "play":
        void this.startAt(action.index, "auto");
        return;
      case "stop":
        this.endHere();
    }
  }

  // The queue stops at the end of the current track; a play starts it again from its beginning.
  private endHere() {
    this.decks.stopAll();
    this.phase = "ended";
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
    if (isEncrypted(entry)) {
      const url = await this.urls.urlFor(entry.id);
      if (ticket !== this.queueTicket) return;
      if (!url) {
        this.showNotice(cannotPlay(entry, this.openReason(entry.id)));
        return;
      }
    }
    this.failed.clear();
    const copy = [...tracks];
    this.store.beginQuiet();
    this.loadQueue(copy, source, true);
    void this.playAt(copy.indexOf(entry));
  };

  playAt = (index: number): Promise<void> => this.startAt(index, "chosen");

  private async startAt(index: number, cause: StartCause): Promise<void> {
    const entry = this.state.queue[index];
    if (!entry) return;
    const gen = ++this.startGen;
    if (cause !== "skip") this.failed.clear();

    // A skip to the entry armed behind the playing one starts it at once with what it holds.
    const inc = this.decks.incoming;
    if (
      onSkip(inc && !inc.voice.started ? "armed" : "none", inc?.index ?? null, index) === "use-armed" &&
      inc!.entry === entry &&
      this.decks.startArmedNow()
    ) {
      this.handOver();
      return;
    }

    // A cached URL is taken without yielding, so the first block is asked for before React renders.
    if (isEncrypted(entry)) {
      const url = this.urls.cached(entry.id) ?? (await this.urls.urlFor(entry.id));
      if (gen !== this.startGen) return;
      if (!url) {
        // Chosen by hand, it leaves the track that plays as it was.
        if (cause !== "chosen") this.unplayable(index, entry, this.openReason(entry.id), true);
        else this.showNotice(cannotPlay(entry, this.openReason(entry.id)));
        return;
      }
    }
    this.store.beginQuiet();
    await this.startEntry(index, 0, gen, true);
  }

  // Starts entry `index` at second `from`, afresh.
  private async startEntry(index: number, from: number, gen: number, quiet: boolean) {
    const entry = this.state.queue[index];
    if (!entry) return;
    this.urls.prefetch([entry.id]);
    this.decks.stopAll();
    this.output.open();
    void this.output.resume();
    this.output.ensureFilters();
    this.decks.allowArming();
    this.phase = starting(this.phase);
    this.pendingSeek = null;
    this.shuffleOrder = this.shuffleOrder.filter((i) => i !== index);
    this.setPosition(from, quiet);
    this.set({ currentIndex: index, duration: entry.duration ?? 0, isPlaying: true, currentSignedUrl: null }, quiet);
    this.startTicker();

    const url = this.urls.cached(entry.id) ?? (await this.urls.urlFor(entry.id));
    if (gen !== this.startGen) return;
    const base = url ? await this.urls.baseFor(entry, url) : null;
    if (gen !== this.startGen) return;
    if (!url || !base) {
      this.phase = settled(this.phase);
      this.unplayable(index, entry, url ? playerText.noStream : this.openReason(entry.id), false);
      return;
    }
    this.phase = reopened(this.phase);
    const a: Playing = { index, entry, url, base, voice: null, sounded: false, uncounted: true, reopened: false };
    this.decks.active = a;
    this.playVoice(a, this.pendingSeek ?? from);
    this.pendingSeek = null;
    this.set({ currentSignedUrl: url }, quiet);
    this.persist();
    this.store.whenStarted(() => this.prefetchAround(index));
  }

  // A voice whose blocks do not come: the stream is opened once more at the same place (its
  // signed source may have run out), then the bar stops with a notice.
  private async voiceFailed(voice: Voice, error: unknown) {
    const a = this.decks.active;
    if (!a || a.voice !== voice) return;
    this.note(`blocks of ${a.entry.id} failed${a.reopened ? " again" : ""}: ${error instanceof Error ? error.message : String(error)}`);
    const at = this.livePosition();
    const gen = this.startGen;
    this.urls.forget(a.entry.id, a.url);
    this.starts.forget(a.base);
    if (!a.reopened) {
      a.reopened = true;
      this.decks.dropIncoming();
      voice.stop();
      a.voice = null;
      const { url, base } = await this.urls.open(a.entry);
      if (gen !== this.startGen || this.decks.active !== a) return;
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
    this.phase = settled(this.phase);
    this.unplayable(a.index, a.entry, blockFailure(error), false);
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
      void this.startAt(next, "skip");
      return;
    }
    const everyEntry = this.state.queue.length > 1 && this.state.queue.every((t) => this.failed.has(t));
    this.failed.clear();
    this.showNotice(everyEntry ? `${named} ${playerText.nothingPlayable}` : named);
    if (keepCurrent && this.decks.active?.voice && this.state.isPlaying) return;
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
    this.phase = "reload";
    this.decks.stopAll();
    this.stopTicker();
    this.set({ isPlaying: false });
    this.keeper.follow(this.state.duration, this.position, this.state.playbackRate, false);
    void this.output.suspend();
    if (withNotice) this.showNotice(playerText.playbackFailed);
  }

  // --- transport ---

  togglePlay = async () => {
    if (isLoading(this.phase)) {
      this.startGen++;
      this.phase = "reload";
      this.decks.stopAll();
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
    if (needsReload(this.phase) || this.phase === "ended" || !this.decks.active?.voice) {
      const from = this.phase === "ended" ? 0 : this.position;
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
    if (isLoading(this.phase)) {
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
    const decks = this.decks;
    const a = decks.active;
    const target = Math.max(0, t);
    if (!a?.voice) {
      if (isLoading(this.phase)) this.pendingSeek = target;
      if (this.phase === "ended") this.phase = "steady";
      this.setPosition(target);
      return;
    }
    const action = onSeek(decks.phase(), target, a.voice.duration || this.state.duration);
    if (action.kind === "end") {
      decks.dropOutgoing();
      if (decks.startArmedNow()) {
        this.handOver();
        return;
      }
      decks.dropIncoming();
      this.trackEnd();
      return;
    }
    if (action.dropArmed) decks.dropIncoming();
    if (action.dropOutgoing) decks.dropOutgoing();
    decks.allowArming();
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
      void this.startAt(this.nextShuffleIndex(), "auto");
      return;
    }
    if (current < this.state.queue.length - 1) void this.startAt(current + 1, "auto");
  };

  prev = () => {
    const current = this.state.currentIndex;
    if (current === null) return;
    const action = prevAction(this.livePosition(), current, needsReload(this.phase));
    if (action === "reload") void this.playAt(current);
    else if (action === "previous") void this.playAt(current - 1);
    else if (this.decks.active?.voice) {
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
    this.decks.checkArmed();
  };

  // --- queue edits ---

  removeFromQueue = (i: number) => {
    const queue = this.state.queue.filter((_, at) => at !== i);
    if (queue.length === this.state.queue.length) return;
    const current = this.state.currentIndex;
    if (current === i) {
      this.startGen++;
      this.phase = settled(this.phase);
      this.decks.stopAll();
      this.decks.active = null;
      this.stopTicker();
      this.keeper.clear();
      void this.output.suspend();
      this.set({ isPlaying: false });
    }
    this.shuffleOrder = orderAfterRemove(this.shuffleOrder, i);
    this.set({ queue, currentIndex: indexAfterRemove(current, i) });
    const a = this.decks.active;
    if (a) a.index = this.state.currentIndex ?? a.index;
    this.decks.checkArmed();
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
    const a = this.decks.active;
    if (a && this.state.currentIndex !== null) a.index = this.state.currentIndex;
    this.decks.checkArmed();
    this.persist();
  };

  playNext = (track: QueueTrack) => {
    const current = this.state.currentIndex;
    const at = current === null ? 0 : current + 1;
    const queue = [...this.state.queue];
    queue.splice(at, 0, track);
    this.shuffleOrder = orderAfterInsert(this.shuffleOrder, at, this.state.isShuffle);
    this.set({ queue });
    this.decks.checkArmed();
    this.urls.prefetch([track.id]);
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
    const a = this.decks.active;
    if (!a?.voice) return;
    const at = this.livePosition();
    this.decks.dropIncoming();
    this.decks.dropOutgoing();
    a.voice.stop();
    this.playVoice(a, at);
    this.keeper.follow(this.state.duration, at, r, this.state.isPlaying);
  };

  // --- sleep timer ---

  setSleepTimer = (minutes: number | null) => {
    this.sleep.set(minutes);
    this.set({ sleepTimerSet: minutes, sleepTimer: minutes ? Math.round(60 * minutes) : null });
    this.decks.checkArmed();
  };

  private sleepEnded() {
    this.set({ sleepTimerSet: null, sleepTimer: null });
    this.decks.dropIncoming();
    this.pause();
    // The level comes back once the context stands, so that nothing is heard of it.
    void this.output.suspend().then(() => this.output.fadeSleep(1, 0));
  }

  // --- equalizer ---

  setCrossfade = (seconds: number) => {
    saveCrossfade(seconds);
    this.set({ crossfadeSecs: seconds });
    this.decks.fadeChanged(seconds);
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
    this.phase = "reload";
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
    this.store.dropQuiet();
    this.stopTicker();
    this.startGen++;
    this.queueTicket++;
    this.decks.stopAll();
    this.decks.active = null;
    this.sleep.cancel();
    this.phase = "steady";
    this.keeper.clear();
    void this.output.suspend();
    this.urls.clear();
    this.starts.forget();
    this.shuffleOrder = [];
    this.restoredFor = null;
    clearAllLastPlayed();
    this.setPosition(0);
    this.set({ queue: [], currentIndex: null, isPlaying: false, duration: 0, currentSignedUrl: null, sleepTimer: null, sleepTimerSet: null, queueSource: null });
    this.services.clearStreams();
  };

  // At unmount: everything stops, and the context closes.
  stop() {
    this.phase = "closed";
    this.persist();
    this.unbindSession();
    this.store.dropQuiet();
    this.stopTicker();
    this.startGen++;
    this.decks.stopAll();
    this.keeper.clear();
    this.sleep.dispose();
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
