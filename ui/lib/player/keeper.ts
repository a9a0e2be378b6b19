// WebKit publishes the page's Media Session to the desktop (MPRIS) only while a media element
// plays, and takes the player's status and position from that element; an audio context alone
// shows the desktop nothing. So a silent element plays beside the context, as long as the track
// and where the track is: its clock is what the desktop reads. It loops, so that WebKit never
// buffers it to disk, and is never muted (a muted element does not count as playing).

// Unsigned 8-bit mono at a low rate: an hour of silence is 3.6 MB.
export const keeperRate = 1000;
// The element's source lasts whole hours, past the track's end by this much at least: one source
// serves track after track (a new source would take the desktop's player away while it loads),
// and it never loops back while a track still plays.
export const keeperSpareSecs = 5;
export const keeperHourSecs = 3600;
// At most this long; a longer track's position shown on the desktop wraps.
export const keeperMaxSecs = 6 * 3600;
// The element is set again when its clock strays this far from the track's.
export const keeperDriftSecs = 1.5;
// A source that fails to load (WebKit's media pipeline may, on a busy machine) is made again after
// this long, up to keeperRetries times in a row.
export const keeperRetryMs = 300;
export const keeperRetries = 5;

export function silentWav(seconds: number, rate = keeperRate): Uint8Array {
  const samples = Math.max(1, Math.round(Math.min(keeperMaxSecs, seconds) * rate));
  const bytes = new Uint8Array(44 + samples);
  const view = new DataView(bytes.buffer);
  const text = (at: number, s: string) => [...s].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  text(0, "RIFF");
  view.setUint32(4, 36 + samples, true);
  text(8, "WAVE");
  text(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate, true);
  view.setUint16(32, 1, true);
  view.setUint16(34, 8, true);
  text(36, "data");
  view.setUint32(40, samples, true);
  bytes.fill(128, 44);
  return bytes;
}

export interface KeeperHost {
  createElement(): HTMLAudioElement;
  // A URL for the bytes (a blob: URL in the pages), and its release.
  makeUrl(bytes: Uint8Array): string;
  releaseUrl(url: string): void;
}

export const browserKeeperHost = (createElement: () => HTMLAudioElement): KeeperHost => ({
  createElement,
  makeUrl: (bytes) => URL.createObjectURL(new Blob([bytes as BlobPart], { type: "audio/wav" })),
  releaseUrl: (url) => URL.revokeObjectURL(url),
});

export class SessionKeeper {
  private el: HTMLAudioElement | null = null;
  private url: string | null = null;
  private length = 0;
  private playing = false;
  private failures = 0;
  private retry: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly host: KeeperHost) {}

  get element(): HTMLAudioElement | null {
    return this.el;
  }

  // A track of `seconds` plays (or waits, paused) at `position`.
  // Only the desktop's controls depend on the element: where it cannot be made or loaded, the
  // audio plays on without it.
  follow(seconds: number, position: number, rate: number, playing: boolean): void {
    try {
      this.followNow(seconds, position, rate, playing);
    } catch {
      this.playing = playing;
    }
  }

  private followNow(seconds: number, position: number, rate: number, playing: boolean): void {
    const wanted = Math.min(keeperMaxSecs, keeperHourSecs * Math.ceil((Math.max(1, seconds) + keeperSpareSecs) / keeperHourSecs));
    const el = (this.el ??= this.make());
    this.playing = playing;
    const fresh = wanted > this.length || !this.url;
    if (fresh) {
      this.load(wanted, position);
    } else if (Math.abs(el.currentTime - position) > keeperDriftSecs) {
      this.place(position);
    }
    if (el.playbackRate !== rate) el.playbackRate = rate;
    // A new source leaves the element paused once it has loaded, whatever `paused` says now.
    if (playing && (fresh || el.paused)) el.play().catch(() => {});
    if (!playing && !el.paused) el.pause();
  }

  // WebKit shows the desktop the media session that began playing last, and the audio context has
  // one too: after the context starts running (a play, a stall's restart, a new context) the element
  // begins again, so that the desktop's player stays the element's.
  reassert(): boolean {
    const el = this.el;
    if (!el || !this.url || el.paused) return false;
    el.pause();
    el.play().catch(() => {});
    return true;
  }

  private load(seconds: number, position: number) {
    const el = this.el!;
    if (this.url) this.host.releaseUrl(this.url);
    this.url = this.host.makeUrl(silentWav(seconds));
    this.length = seconds;
    el.src = this.url;
    this.place(position);
  }

  private failed() {
    if (!this.url || this.retry !== null || this.failures >= keeperRetries) return;
    this.failures++;
    this.retry = setTimeout(() => {
      this.retry = null;
      const el = this.el;
      if (!el || !this.url) return;
      const at = Number.isFinite(el.currentTime) ? el.currentTime : 0;
      this.load(this.length, at);
      if (this.playing) el.play().catch(() => {});
    }, keeperRetryMs);
  }

  // A seek: the element goes to the same place.
  place(position: number): void {
    const el = this.el;
    if (!el) return;
    const t = Math.max(0, Math.min(position, this.length - 1));
    if (el.readyState >= 1) el.currentTime = t;
    else el.addEventListener("loadedmetadata", () => (el.currentTime = t), { once: true });
  }

  clear(): void {
    if (this.retry !== null) clearTimeout(this.retry);
    this.retry = null;
    this.failures = 0;
    this.playing = false;
    const el = this.el;
    if (el) {
      el.pause();
      el.removeAttribute("src");
      el.load();
    }
    if (this.url) this.host.releaseUrl(this.url);
    this.url = null;
    this.length = 0;
  }

  private make(): HTMLAudioElement {
    const el = this.host.createElement();
    el.loop = true;
    el.preload = "auto";
    el.volume = 1;
    el.addEventListener("error", () => this.failed());
    el.addEventListener("playing", () => (this.failures = 0));
    return el;
  }
}
