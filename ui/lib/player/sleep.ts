// The sleep timer: a number of minutes counted down by the second, the level fading out over its
// last seconds, or the end of the current track (minutes 0).
export const sleepFadeSeconds = 10;

export interface SleepHost {
  // The sleep level glides to `level` over `seconds` (0: at once).
  fade(level: number, seconds: number): void;
  // Seconds left, once a second.
  left(seconds: number): void;
  // The time is up.
  end(): void;
}

// What a second left of `rest` does: the fade begins at sleepFadeSeconds left, or at once where the
// timer was set shorter; none left ends it.
function sleepStep(rest: number, first: boolean): { end: boolean; fade: boolean } {
  if (rest <= 0 && !first) return { end: true, fade: false };
  return { end: false, fade: first ? rest <= sleepFadeSeconds : rest === sleepFadeSeconds };
}

export class SleepTimer {
  private timer: ReturnType<typeof setInterval> | null = null;
  private atTrackEnd = false;

  constructor(private readonly host: SleepHost) {}

  // Whether the queue stops at the end of the current track.
  get stopsAtEnd(): boolean {
    return this.atTrackEnd;
  }

  // Minutes, 0 for the end of the track, null for none; a timer already set goes, its fade undone.
  set(minutes: number | null) {
    this.cancel();
    this.atTrackEnd = minutes === 0;
    if (!minutes) return;
    let rest = Math.round(60 * minutes);
    if (sleepStep(rest, true).fade) this.host.fade(0, rest);
    this.timer = setInterval(() => {
      rest -= 1;
      const step = sleepStep(rest, false);
      if (step.end) {
        this.clearTimer();
        this.host.end();
        return;
      }
      this.host.left(rest);
      if (step.fade) this.host.fade(0, rest);
    }, 1000);
  }

  // The end of the track the timer waited for has come.
  reachedTrackEnd() {
    this.atTrackEnd = false;
  }

  cancel() {
    this.clearTimer();
    this.host.fade(1, 0);
    this.atTrackEnd = false;
  }

  // At unmount: the count stops, the level is left as it is.
  dispose() {
    this.clearTimer();
  }

  private clearTimer() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }
}
