// A test stand-in of an audio element: it keeps the properties the player sets, fires the events
// a media element fires for them, and lets the test decide when metadata arrives and when playback
// fails. As in WebKit, a time set before a source's metadata is where that source starts, and it
// outlives a change of source: only the next metadata or a new time clears it; and a stalled
// element stays stalled through seeks until it is paused and played.
export class FakeAudio extends EventTarget {
  static made: FakeAudio[] = [];
  crossOrigin: string | null = null;
  preload = "";
  paused = true;
  ended = false;
  duration = NaN;
  playbackRate = 1;
  refusePlay: string | null = null;
  loop = false;
  // Whether it looped when each source was set and at each play.
  loopAtSource: boolean[] = [];
  loopAtPlay: boolean[] = [];
  // Set, "playing" waits for the test's playing().
  holdPlaying = false;
  loads = 0;
  readyState = 0;
  // Seconds of the source that have arrived.
  loadedTo = Infinity;
  private stalled = false;
  private startAt = 0;
  private attrs = new Map<string, string>();
  private _time = 0;
  private _volume = 1;
  private _muted = false;

  constructor() {
    super();
    FakeAudio.made.push(this);
  }

  get src() {
    return this.attrs.get("src") ?? "";
  }
  set src(url: string) {
    this.loopAtSource.push(this.loop);
    this.attrs.set("src", url);
    this.paused = true;
    this.ended = false;
    this.readyState = 0;
    this._time = 0;
  }
  getAttribute(name: string) {
    return this.attrs.get(name) ?? null;
  }
  removeAttribute(name: string) {
    this.attrs.delete(name);
  }
  get buffered() {
    const end = Math.min(this.loadedTo, Number.isFinite(this.duration) ? this.duration : this.loadedTo);
    const ranges = this.readyState === 0 ? [] : [[0, end]];
    return { length: ranges.length, start: (i: number) => ranges[i][0], end: (i: number) => ranges[i][1] };
  }
  load() {
    this.loads++;
    this.readyState = 0;
    this._time = 0;
  }

  get currentTime() {
    return this._time;
  }
  set currentTime(t: number) {
    if (this.readyState === 0) {
      this.startAt = t;
      return;
    }
    this._time = t;
    this.fire("seeked");
  }
  get volume() {
    return this._volume;
  }
  set volume(v: number) {
    if (v < 0 || v > 1) throw new RangeError("volume out of range");
    this._volume = v;
    this.fire("volumechange");
  }
  get muted() {
    return this._muted;
  }
  set muted(m: boolean) {
    if (m === this._muted) return;
    this._muted = m;
    this.fire("volumechange");
  }

  play(): Promise<void> {
    if (this.refusePlay) {
      const name = this.refusePlay;
      return Promise.reject(Object.assign(new Error(name), { name }));
    }
    if (!this.src) return Promise.reject(Object.assign(new Error("no source"), { name: "NotSupportedError" }));
    this.loopAtPlay.push(this.loop);
    this.paused = false;
    this.stalled = false;
    if (this.readyState >= 2) this.readyState = 4;
    this.fire("play");
    if (!this.holdPlaying) this.fire("playing");
    return Promise.resolve();
  }
  pause() {
    if (this.paused) return;
    this.paused = true;
    this.fire("pause");
  }

  loadMetadata(duration = this.duration) {
    this.readyState = 1;
    this.duration = duration;
    this._time = this.startAt;
    this.startAt = 0;
    this.fire("durationchange");
    this.fire("loadedmetadata");
  }

  // The test moves playback on (metadata first, when it has not come yet).
  playTo(t: number, duration = this.duration) {
    if (this.readyState === 0) this.loadMetadata(duration);
    if (duration !== this.duration) {
      this.duration = duration;
      this.fire("durationchange");
    }
    this._time = t;
    this.fire("timeupdate");
  }
  end() {
    this._time = this.duration;
    this.paused = true;
    this.ended = true;
    this.fire("ended");
  }
  // Playing stops with the clock at its place, waiting for data.
  stall() {
    this.stalled = true;
    this.readyState = 2;
    this.fire("waiting");
  }
  get isStalled() {
    return this.stalled;
  }
  playing() {
    this.fire("playing");
  }
  fail() {
    this.fire("error");
  }

  fire(name: string) {
    this.dispatchEvent(new Event(name));
  }
}
