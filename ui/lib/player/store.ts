// The player's state and position as the pages read them, and when they hear of a change: at
// once, but for the quiet changes made while a start loads, which wait until its first block is
// scheduled (or startQuietMs), since a render of the pages then would hold up the page's thread
// that schedules it.
export const startQuietMs = 300;

export class PlayerStore<S extends object> {
  position = 0;
  private listeners = new Set<() => void>();
  private positionListeners = new Set<() => void>();
  private quietTimer: ReturnType<typeof setTimeout> | null = null;
  private held = false;
  private heldPosition = false;
  private afterStart: (() => void) | null = null;

  constructor(public state: S) {}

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

  set(patch: Partial<S>, quiet = false) {
    const keys = Object.keys(patch) as (keyof S)[];
    if (keys.every((k) => Object.is(patch[k], this.state[k]))) return;
    this.state = { ...this.state, ...patch };
    if (quiet && this.quietTimer !== null) this.held = true;
    else this.publish();
  }

  setPosition(t: number, quiet = false) {
    if (t === this.position) return;
    this.position = t;
    if (quiet && this.quietTimer !== null) this.heldPosition = true;
    else this.publishPosition();
  }

  private publish() {
    this.held = false;
    for (const l of this.listeners) l();
  }

  private publishPosition() {
    for (const l of this.positionListeners) l();
  }

  // A start begins to load: quiet changes wait from here.
  beginQuiet() {
    if (this.quietTimer !== null) clearTimeout(this.quietTimer);
    this.quietTimer = setTimeout(() => this.endQuiet(), startQuietMs);
  }

  // The start went (a sign-out, the page's end): the work it left for later is dropped.
  dropQuiet() {
    if (this.quietTimer !== null) clearTimeout(this.quietTimer);
    this.quietTimer = null;
    this.afterStart = null;
  }

  // Work that can wait until the start has its first block scheduled.
  whenStarted(work: () => void) {
    if (this.quietTimer === null) work();
    else this.afterStart = work;
  }

  // The start has its first block scheduled: what it held back is published.
  endQuiet() {
    if (this.quietTimer === null) return;
    clearTimeout(this.quietTimer);
    this.quietTimer = null;
    const position = this.heldPosition;
    this.heldPosition = false;
    if (position) this.publishPosition();
    if (this.held) this.publish();
    const after = this.afterStart;
    this.afterStart = null;
    after?.();
  }
}
