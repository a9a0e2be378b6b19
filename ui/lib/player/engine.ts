// The one player of a page load: a queue over two audio elements that take turns (the standby one
// starts the next track under a crossfade), the URL cache, repeat, shuffle, the sleep timer, volume
// and the equalizer. React reads it through PlayerProvider; nothing here renders.
import { Equalizer, bandsFor, loadCrossfade, loadCustomBands, loadEqPreset, saveCrossfade, saveCustomBands, saveEqPreset } from "./equalizer";
import {
  fadeCheck,
  fadeSteps,
  fadeTickMs,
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
import { bindMediaSession } from "./mediaSession";
import { loadShuffle, loadVolume, saveShuffle, saveVolume } from "./storage";
import { playerText } from "./text";
import { isEncryptedEntry, type QueueTrack } from "./types";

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
  openForPlayback(trackId: string): Promise<string | null>;
  createElement(): HTMLAudioElement;
  equalizer: Equalizer;
  recordRecentPlay(track: QueueTrack): void;
  recordPlayEvent(track: QueueTrack): void;
  // Forgets every decrypted stream of the native side.
  clearStreams(): void;
  random?: () => number;
  now?: () => number;
}

export const urlLifetimeMs = 3_000_000;
export const noticeMs = 5000;
export const startQuietMs = 300;
// A waiting element whose clock stands this long over data it holds is stalled; the watch looks
// every stallCheckMs, and waits twice as long after each nudge that did not get the clock going.
export const stallMs = 800;
export const stallCheckMs = 100;
// How close to its end an element stops looping (see play()).
export const loopEndSecs = 1.5;
// How far the clock must run before the watch ends.
const runningSecs = 0.5;
const haveCurrentData = 2;
const haveFutureData = 3;
const sleepFadeSeconds = 10;

export class PlayerEngine {
  state: PlayerState;
  position = 0;
  readonly audioRef: { current: HTMLAudioElement | null } = { current: null };

  private active: HTMLAudioElement;
  private standby: HTMLAudioElement;
  private readonly eq: Equalizer;
  private loadCount = new Map<HTMLAudioElement, number>();
  private urls = new Map<string, { url: string; at: number }>();
  private inflight = new Map<string, Promise<string | null>>();
  private shuffleOrder: number[] = [];
  private startGen = 0;
  private queueTicket = 0;
  private fadeGen = 0;
  private loading = false;
  private needsReload = false;
  private crossfading = false;
  private abandoned = false;
  private stopAtEnd = false;
  private sleepFading = false;
  private autoAdvance = false;
  private reopened = false;
  private startedUrl: string | null = null;
  private bands: number[];
  private fadeTimer: ReturnType<typeof setInterval> | null = null;
  private sleepTimer: ReturnType<typeof setInterval> | null = null;
  private noticeTimer: ReturnType<typeof setTimeout> | null = null;
  private quietTimer: ReturnType<typeof setTimeout> | null = null;
  private stallTimer: ReturnType<typeof setInterval> | null = null;
  private nudged = new Set<HTMLAudioElement>();
  private patience = new Map<HTMLAudioElement, { load: number | undefined; ms: number }>();
  private lastTime = new Map<HTMLAudioElement, number>();
  private held = false;
  private heldPosition = false;
  private afterStart: (() => void) | null = null;
  private listeners = new Set<() => void>();
  private positionListeners = new Set<() => void>();
  private readonly now: () => number;
  private readonly random: () => number;
  private readonly unbindSession: () => void;

  constructor(private readonly services: PlayerServices) {
    this.eq = services.equalizer;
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
    this.active = this.makeElement(volume);
    this.standby = this.makeElement(volume);
    this.audioRef.current = this.active;
    this.eq.setVolume(volume);
    this.unbindSession = bindMediaSession(this);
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

  // `quiet` changes made while a start loads are published once its element plays (or after
  // startQuietMs): a render of the pages then would hold the page's thread, which WebKit's media
  // stack needs to get the source going. Any other change publishes at once.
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

  // Work that can wait until the start has its element playing.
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

  // --- elements ---

  private makeElement(volume: number): HTMLAudioElement {
    const el = this.services.createElement();
    el.crossOrigin = "anonymous";
    el.preload = "auto";
    el.volume = volume;
    const on = (name: string, handler: () => void) => el.addEventListener(name, handler);
    const mine = () => el === this.active;
    on("play", () => {
      this.eq.resume();
      if (mine()) this.set({ isPlaying: true }, true);
    });
    on("playing", () => {
      if (!mine()) return;
      this.endQuiet();
      this.watchStall(el);
    });
    // A seek that never ends fires no "seeked": the watch starts with the seek.
    on("seeking", () => {
      if (mine() && !el.paused) this.watchStall(el);
    });
    on("seeked", () => {
      if (mine() && !el.paused) this.watchStall(el);
    });
    on("pause", () => {
      if (this.nudged.delete(el)) return;
      if (mine() && !this.loading) this.set({ isPlaying: false }, true);
    });
    on("waiting", () => {
      if (mine()) this.watchStall(el);
    });
    on("timeupdate", () => {
      if (this.loopedBack(el)) return;
      if (!mine()) return;
      this.setPosition(el.currentTime);
      this.crossfadeCheck();
    });
    on("durationchange", () => {
      if (mine() && Number.isFinite(el.duration) && el.duration > 0) this.set({ duration: el.duration }, true);
    });
    on("volumechange", () => {
      if (!mine()) return;
      this.eq.setSilent(el.muted);
      const patch: Partial<PlayerState> = { isMuted: el.muted };
      if (!el.muted && !this.crossfading && !this.sleepFading && !this.eq.isRouted(el)) patch.volume = el.volume;
      this.set(patch, true);
    });
    on("ended", () => {
      if (mine()) this.trackEnd();
    });
    on("error", () => {
      if (mine()) void this.playbackFailed(el);
    });
    return el;
  }

  // WebKit's media stack copies a source it loads or plays to an unlinked file in /var/tmp (its
  // on-disk buffering): the decrypted audio would reach the disk, and the pause it takes for that
  // buffering at a start can stand for good. It never buffers a looping source so, and it decides
  // at a load, at each play and when the source's first answer comes (which can be after the
  // element plays): the element loops from its load or play until its end is near.
  private play(el: HTMLAudioElement): Promise<void> {
    el.loop = true;
    return el.play();
  }

  // Where the engine itself puts an element's clock, so that the move is not taken for a loop.
  private placeClock(el: HTMLAudioElement, t: number) {
    this.lastTime.set(el, t);
    el.currentTime = t;
  }

  // Near its end the loop goes, so that the element ends as usual. Had the page been too busy to
  // see the end coming, an element that looped back to its start has ended all the same.
  private loopedBack(el: HTMLAudioElement): boolean {
    const t = el.currentTime;
    const before = this.lastTime.get(el);
    this.lastTime.set(el, t);
    const d = el.duration;
    if (!el.loop || !Number.isFinite(d)) return false;
    if (d - t <= loopEndSecs) {
      el.loop = false;
      return false;
    }
    if (before === undefined || before < d - 2 * loopEndSecs || t > loopEndSecs) return false;
    el.loop = false;
    this.nudged.add(el);
    el.pause();
    if (el === this.active) this.trackEnd();
    return true;
  }

  // WebKit keeps a time set before a source's metadata (a seek during a start) as the start of
  // whatever source comes next, so every source is started at 0 explicitly.
  private setSource(el: HTMLAudioElement, url: string) {
    el.loop = true;
    el.src = url;
    this.placeClock(el, 0);
    this.newLoad(el);
  }

  private clearSource(el: HTMLAudioElement) {
    el.pause();
    el.removeAttribute("src");
    el.load();
    this.newLoad(el);
  }

  private newLoad(el: HTMLAudioElement) {
    this.loadCount.set(el, (this.loadCount.get(el) ?? 0) + 1);
  }

  // A place other than 0 is sought once the metadata is in (set before, WebKit's clock can stay at
  // it), and only in the load it was meant for.
  private seekWhenLoaded(el: HTMLAudioElement, at: number) {
    const load = this.loadCount.get(el);
    el.addEventListener("loadedmetadata", () => void (this.loadCount.get(el) === load && this.placeClock(el, at)), { once: true });
  }

  // On a busy machine WebKit's media stack can leave a playing element with its clock stopped for
  // good over data it already holds: waiting at a start (its on-disk buffering paused the pipeline
  // and never resumed it), or "playing" after a seek. A seek does not help; a pause and play mostly
  // gets it going again, and where that did not, the source loads afresh at the same place. From a
  // start, a wait or a seek on, the clock is watched until it runs with data ahead of it.
  private watchStall(el: HTMLAudioElement) {
    this.stopStallWatch();
    const load = this.loadCount.get(el);
    const from = el.currentTime;
    let at = from;
    let since = this.now();
    // A wait that a nudge brought on keeps the nudge's longer patience.
    const kept = this.patience.get(el);
    let patience = kept && kept.load === load ? kept.ms : stallMs;
    this.stallTimer = setInterval(() => {
      if (el !== this.active || el.paused || el.ended || this.loading || this.loadCount.get(el) !== load) {
        this.stopStallWatch();
        return;
      }
      const now = this.now();
      if (el.currentTime !== at) {
        // A clock that moved a few milliseconds can still stand for good.
        if (el.readyState >= haveFutureData && Math.abs(el.currentTime - from) >= runningSecs) {
          this.patience.delete(el);
          this.stopStallWatch();
          return;
        }
        at = el.currentTime;
        since = now;
        return;
      }
      // The time counts from when the data at the clock is there: a start still loading is not
      // stalled, nor is one whose clock is about to move over data that has just come.
      if (el.readyState < haveCurrentData || !holds(el.buffered, at, el.duration)) since = now;
      if (now - since < patience) return;
      since = now;
      const nudgedBefore = patience > stallMs;
      patience *= 2;
      this.nudged.add(el);
      if (nudgedBefore) {
        // A pause and play did not help (a seek that never went on): the source loads afresh at
        // the same place.
        this.stopStallWatch();
        this.reloadAt(el, at);
        this.patience.set(el, { load: this.loadCount.get(el), ms: patience });
        return;
      }
      this.patience.set(el, { load, ms: patience });
      el.pause();
      this.play(el).catch(() => {});
    }, stallCheckMs);
  }

  private reloadAt(el: HTMLAudioElement, at: number) {
    const url = el.getAttribute("src");
    if (!url) return;
    this.setSource(el, url);
    this.seekWhenLoaded(el, at);
    this.play(el).catch(() => {});
  }

  private stopStallWatch() {
    if (this.stallTimer !== null) clearInterval(this.stallTimer);
    this.stallTimer = null;
  }

  private setLevel(el: HTMLAudioElement, level: number) {
    const l = Math.min(1, Math.max(0, level));
    if (this.eq.setFade(el, l)) el.volume = 1;
    else el.volume = this.state.volume * l;
  }

  // Routes an element through the graph. WebKit feeds a new media-element source only from a
  // source loaded after it was made (before, the element goes silent): one that was already loaded
  // loads again and goes on where it was.
  private routeLoaded(el: HTMLAudioElement) {
    const wasRouted = this.eq.isRouted(el);
    const at = el.currentTime;
    const playing = !el.paused;
    const muted = el.muted;
    this.eq.startResume(el, this.bands);
    if (wasRouted || !this.eq.isRouted(el) || !el.getAttribute("src")) return;
    el.loop = true;
    el.load();
    this.newLoad(el);
    this.seekWhenLoaded(el, at);
    el.muted = muted;
    if (playing) this.play(el).catch(() => {});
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
      const request = this.services
        .openForPlayback(id)
        .catch(() => null)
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

  // --- starting ---

  loadQueue = (tracks: QueueTrack[], source?: string, quiet = false) => {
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
      if (ticket !== this.queueTicket || !url) return;
    }
    const copy = [...tracks];
    this.beginQuiet();
    this.loadQueue(copy, source, true);
    void this.playAt(copy.indexOf(entry));
  };

  playAt = async (index: number): Promise<void> => {
    const entry = this.state.queue[index];
    if (!entry) return;
    const gen = ++this.startGen;
    const auto = this.autoAdvance;
    this.autoAdvance = false;

    // A cached URL is taken without yielding, so the element starts loading before React renders.
    if (entry.storage_path?.endsWith(".velm")) {
      const url = this.cachedUrl(entry.id) ?? (await this.urlFor(entry.id));
      if (gen !== this.startGen) return;
      if (!url) {
        if (auto && index + 1 < this.state.queue.length) {
          this.autoAdvance = true;
          void this.playAt(index + 1);
        }
        return;
      }
    }

    // The open goes out before the loading state renders.
    this.prefetchUrls([entry.id]);
    this.beginQuiet();
    const el = this.active;
    this.eq.startResume(el, this.bands);
    this.cancelCrossfade();
    this.abandoned = false;
    this.sleepFading = false;
    this.reopened = false;
    this.loading = true;
    el.pause();
    this.shuffleOrder = this.shuffleOrder.filter((i) => i !== index);
    this.setPosition(0, true);
    this.set({ currentIndex: index, duration: entry.duration ?? 0, isPlaying: true, currentSignedUrl: null }, true);

    const url = this.cachedUrl(entry.id) ?? (await this.urlFor(entry.id));
    if (gen !== this.startGen) return;
    if (!url) {
      this.loading = false;
      this.set({ isPlaying: false });
      return;
    }
    this.setSource(el, url);
    this.startedUrl = url;
    this.needsReload = false;

    this.setLevel(el, 1);
    el.muted = false;
    el.playbackRate = this.state.playbackRate;
    if (this.eq.isConnected()) {
      await this.eq.waitReady();
      if (gen !== this.startGen) return;
    }
    this.loading = false;
    this.set({ currentSignedUrl: url }, true);
    this.play(el).catch((error: unknown) => {
      if (gen !== this.startGen) return;
      if ((error as { name?: string })?.name === "NotAllowedError") {
        this.set({ isPlaying: false });
        return;
      }
      const retry = () => {
        if (el.paused && gen === this.startGen) this.play(el).catch(() => gen === this.startGen && this.set({ isPlaying: false }));
      };
      el.addEventListener("canplay", retry, { once: true });
    });
    this.services.recordRecentPlay(entry);
    this.services.recordPlayEvent(entry);
    this.whenStarted(() => this.prefetchAround(index));
  };

  // An element that fails while playing leaves the bar paused with a notice. An encrypted stream
  // is opened once more at the same place first: its signed source may have run out.
  private async playbackFailed(el: HTMLAudioElement) {
    const index = this.state.currentIndex;
    const entry = index === null ? undefined : this.state.queue[index];
    if (!entry || !this.startedUrl || !el.getAttribute("src")) return;
    const gen = this.startGen;
    this.urls.delete(entry.id);
    if (isEncryptedEntry(entry) && !this.reopened) {
      this.reopened = true;
      const at = el.currentTime || this.position;
      const url = await this.urlFor(entry.id);
      if (gen !== this.startGen) return;
      if (url) {
        this.setSource(el, url);
        this.seekWhenLoaded(el, at);
        this.startedUrl = url;
        this.set({ currentSignedUrl: url });
        this.play(el).catch(() => {});
        return;
      }
      this.stopFailed(false);
      return;
    }
    this.stopFailed(true);
  }

  private stopFailed(withNotice: boolean) {
    this.loading = false;
    this.needsReload = true;
    this.active.pause();
    this.set({ isPlaying: false });
    if (withNotice) this.showNotice(playerText.playbackFailed);
  }

  // --- transport ---

  togglePlay = async () => {
    const el = this.active;
    if (this.loading) {
      this.startGen++;
      this.loading = false;
      this.needsReload = true;
      this.set({ isPlaying: false });
      return;
    }
    if (el.paused) {
      if (this.needsReload && this.state.currentIndex !== null) {
        void this.playAt(this.state.currentIndex);
        return;
      }
      this.routeLoaded(el);
      await this.eq.waitReady();
      this.play(el).catch(() => {});
      return;
    }
    this.cancelCrossfade();
    el.pause();
  };

  seek = (t: number) => {
    this.cancelCrossfade();
    this.abandoned = false;
    this.placeClock(this.active, t);
    this.setPosition(t);
  };

  next = () => {
    const current = this.state.currentIndex;
    if (current === null) return;
    if (this.state.isShuffle) {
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
    const el = this.active;
    const action = prevAction(el.currentTime, current, this.needsReload);
    if (action === "reload") void this.playAt(current);
    else if (action === "previous") void this.playAt(current - 1);
    else {
      this.cancelCrossfade();
      this.abandoned = false;
      this.placeClock(el, 0);
      this.setPosition(0);
      if (el.paused && !this.loading) this.play(el).catch(() => {});
    }
  };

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
        this.set({ sleepTimerSet: null, sleepTimer: null, isPlaying: false });
        return;
      case "restart":
        this.placeClock(this.active, 0);
        this.play(this.active).catch(() => {});
        return;
      case "shuffle":
        void this.playAt(this.nextShuffleIndex());
        return;
      case "play":
        this.autoAdvance = action.auto;
        void this.playAt(action.index);
        return;
      case "stop":
        this.set({ isPlaying: false });
    }
  }

  private nextShuffleIndex(): number {
    const taken = takeShuffleIndex(this.shuffleOrder, this.state.queue.length, this.state.currentIndex, this.random);
    this.shuffleOrder = taken.order;
    return taken.index;
  }

  toggleShuffle = () => {
    const on = !this.state.isShuffle;
    saveShuffle(on);
    if (on) this.shuffleOrder = orderWithout(this.state.queue.length, this.state.currentIndex, this.random);
    this.set({ isShuffle: on });
  };

  toggleRepeat = () => {
    const nextMode: Record<RepeatMode, RepeatMode> = { off: "all", all: "one", one: "off" };
    this.set({ repeatMode: nextMode[this.state.repeatMode] });
  };

  // --- crossfade ---

  private crossfadeCheck() {
    const el = this.active;
    const decision = fadeCheck({
      fadeSecs: this.state.crossfadeSecs,
      crossfading: this.crossfading,
      abandoned: this.abandoned,
      repeat: this.state.repeatMode,
      stopAtEnd: this.stopAtEnd,
      duration: el.duration,
      time: el.currentTime,
      rate: el.playbackRate,
      current: this.state.currentIndex,
      length: this.state.queue.length,
      shuffle: this.state.isShuffle,
      shuffleOrder: this.shuffleOrder,
    });
    if (decision.prefetch !== null) this.prefetchUrls([this.state.queue[decision.prefetch].id]);
    if (decision.start !== null) this.startCrossfade(decision.start);
  }

  private startCrossfade(index: number) {
    const entry = this.state.queue[index];
    if (!entry || this.crossfading) return;
    const url = this.cachedUrl(entry.id);
    if (!url) return;
    this.crossfading = true;
    const gen = ++this.fadeGen;
    const abandon = () => {
      if (gen !== this.fadeGen) return;
      this.cancelCrossfade();
      this.abandoned = true;
    };
    const outgoing = this.active;
    const incoming = this.standby;
    // Routed before its source loads, or WebKit leaves it silent in the graph.
    this.eq.attach(incoming);
    this.setSource(incoming, url);
    incoming.muted = outgoing.muted;
    incoming.playbackRate = this.state.playbackRate;
    this.setLevel(incoming, 0);
    this.play(incoming).then(() => {
      if (gen !== this.fadeGen) {
        incoming.pause();
        return;
      }
      if (outgoing.paused || outgoing.ended) {
        abandon();
        return;
      }
      this.swap(index, entry, url, gen);
    }, abandon);
  }

  private swap(index: number, entry: QueueTrack, url: string, gen: number) {
    const outgoing = this.active;
    const incoming = this.standby;
    this.active = incoming;
    this.standby = outgoing;
    this.audioRef.current = incoming;
    this.needsReload = false;
    this.startedUrl = url;
    this.reopened = false;
    this.shuffleOrder = this.shuffleOrder.filter((i) => i !== index);
    const d = incoming.duration;
    this.setPosition(incoming.currentTime);
    this.set({
      currentIndex: index,
      duration: Number.isFinite(d) && d > 0 ? d : (entry.duration ?? 0),
      currentSignedUrl: url,
      isPlaying: true,
    });
    this.services.recordRecentPlay(entry);
    this.services.recordPlayEvent(entry);
    this.prefetchAround(index);
    this.watchStall(incoming);
    // Fading out, it ends rather than loops.
    outgoing.loop = false;

    const f = this.state.crossfadeSecs;
    const remaining = (outgoing.duration - outgoing.currentTime) / (outgoing.playbackRate || 1);
    const steps = fadeSteps(f, Number.isFinite(remaining) ? remaining : f);
    let k = 0;
    this.fadeTimer = setInterval(() => {
      if (gen !== this.fadeGen) return;
      k += 1;
      const x = Math.min(1, k / steps);
      this.setLevel(outgoing, 1 - x);
      this.setLevel(incoming, x);
      if (x >= 1) {
        this.stopFadeTimer();
        this.clearSource(outgoing);
        this.setLevel(outgoing, 1);
        this.crossfading = false;
      }
    }, fadeTickMs);
  }

  private stopFadeTimer() {
    if (this.fadeTimer !== null) clearInterval(this.fadeTimer);
    this.fadeTimer = null;
  }

  cancelCrossfade() {
    this.fadeGen++;
    this.stopFadeTimer();
    if (this.standby.getAttribute("src")) {
      this.clearSource(this.standby);
      this.setLevel(this.standby, 1);
    }
    if (this.crossfading) this.setLevel(this.active, 1);
    this.crossfading = false;
  }

  // --- queue edits ---

  removeFromQueue = (i: number) => {
    const queue = this.state.queue.filter((_, at) => at !== i);
    if (queue.length === this.state.queue.length) return;
    const current = this.state.currentIndex;
    if (current === i) {
      this.cancelCrossfade();
      this.active.pause();
    }
    this.shuffleOrder = orderAfterRemove(this.shuffleOrder, i);
    this.set({ queue, currentIndex: indexAfterRemove(current, i) });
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
  };

  playNext = (track: QueueTrack) => {
    const current = this.state.currentIndex;
    const at = current === null ? 0 : current + 1;
    const queue = [...this.state.queue];
    queue.splice(at, 0, track);
    this.shuffleOrder = orderAfterInsert(this.shuffleOrder, at, this.state.isShuffle);
    this.set({ queue });
    this.prefetchUrls([track.id]);
  };

  // --- volume ---

  setVolume = (v: number) => {
    const volume = Math.min(1, Math.max(0, v));
    this.set({ volume });
    this.eq.setVolume(volume);
    const el = this.active;
    if (!this.eq.isRouted(el)) el.volume = volume;
    if (volume > 0 && el.muted) {
      el.muted = false;
      this.set({ isMuted: false });
    }
    saveVolume(volume);
  };

  toggleMute = () => {
    const el = this.active;
    el.muted = !el.muted;
    this.set({ isMuted: el.muted });
  };

  setPlaybackRate = (rate: number) => {
    this.active.playbackRate = rate;
    this.set({ playbackRate: rate });
  };

  // --- sleep timer ---

  setSleepTimer = (minutes: number | null) => {
    if (this.sleepTimer !== null) clearInterval(this.sleepTimer);
    this.sleepTimer = null;
    this.sleepFading = false;
    if (!this.crossfading) this.setLevel(this.active, 1);
    this.stopAtEnd = minutes === 0;
    this.set({ sleepTimerSet: minutes, sleepTimer: minutes ? 60 * minutes : null });
    if (!minutes) return;
    let rest = 60 * minutes;
    this.sleepTimer = setInterval(() => {
      rest -= 1;
      if (rest <= 0) {
        if (this.sleepTimer !== null) clearInterval(this.sleepTimer);
        this.sleepTimer = null;
        this.set({ sleepTimerSet: null, sleepTimer: null });
        this.sleepFading = false;
        this.cancelCrossfade();
        this.active.pause();
        this.setLevel(this.active, 1);
        return;
      }
      this.set({ sleepTimer: rest });
      if (rest <= sleepFadeSeconds) {
        this.sleepFading = true;
        if (!this.crossfading) this.setLevel(this.active, rest / sleepFadeSeconds);
      }
    }, 1000);
  };

  // --- equalizer ---

  setCrossfade = (seconds: number) => {
    saveCrossfade(seconds);
    this.set({ crossfadeSecs: seconds });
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
    this.routeLoaded(this.active);
    this.eq.attach(this.standby);
    this.eq.applyBands(bands);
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

  pause = () => this.active.pause();

  // After a sign-out nothing of the previous user's may play again: the queue, both sources, the
  // URL cache and the native side's streams all go.
  signOut = () => {
    this.dropQuiet();
    this.stopStallWatch();
    this.startGen++;
    this.queueTicket++;
    this.cancelCrossfade();
    if (this.sleepTimer !== null) clearInterval(this.sleepTimer);
    this.sleepTimer = null;
    this.stopAtEnd = false;
    this.sleepFading = false;
    this.loading = false;
    this.needsReload = false;
    this.startedUrl = null;
    this.clearSource(this.active);
    this.clearSource(this.standby);
    this.urls.clear();
    this.inflight.clear();
    this.shuffleOrder = [];
    this.setPosition(0);
    this.set({ queue: [], currentIndex: null, isPlaying: false, duration: 0, currentSignedUrl: null, sleepTimer: null, sleepTimerSet: null, queueSource: null });
    this.services.clearStreams();
  };

  // At unmount: both elements stop and drop their sources.
  stop() {
    this.unbindSession();
    this.dropQuiet();
    this.stopStallWatch();
    this.startGen++;
    this.cancelCrossfade();
    this.clearSource(this.active);
    this.clearSource(this.standby);
  }
}

// Whether the data at `t`, and half a second after it, has arrived.
function holds(ranges: TimeRanges, t: number, duration: number): boolean {
  const end = Number.isFinite(duration) ? Math.min(t + 0.5, duration) : t + 0.5;
  for (let i = 0; i < ranges.length; i++) if (ranges.start(i) <= t && end <= ranges.end(i)) return true;
  return false;
}
