// The player's decisions that depend only on numbers: what the end of a track does, where
// "previous" goes, when a crossfade starts and how long it runs, how queue edits move the current
// index and the shuffle order.

export type RepeatMode = "off" | "all" | "one";

export type EndAction =
  | { kind: "stop-for-sleep" }
  | { kind: "restart" }
  | { kind: "shuffle" }
  | { kind: "play"; index: number; auto: boolean }
  | { kind: "stop" };

export interface EndState {
  stopAtEnd: boolean;
  repeat: RepeatMode;
  shuffle: boolean;
  current: number;
  length: number;
}

export function trackEndAction(s: EndState): EndAction {
  if (s.stopAtEnd) return { kind: "stop-for-sleep" };
  if (s.repeat === "one") return { kind: "restart" };
  if (s.shuffle) return { kind: "shuffle" };
  if (s.current < s.length - 1) return { kind: "play", index: s.current + 1, auto: true };
  if (s.repeat === "all") return { kind: "play", index: 0, auto: false };
  return { kind: "stop" };
}

export const restartAfterSeconds = 3;

export function prevAction(time: number, current: number, needsReload: boolean): "reload" | "restart" | "previous" {
  if (needsReload) return "reload";
  return time > restartAfterSeconds || current === 0 ? "restart" : "previous";
}

export interface FadeState {
  fadeSecs: number;
  crossfading: boolean;
  abandoned: boolean;
  repeat: RepeatMode;
  stopAtEnd: boolean;
  duration: number;
  time: number;
  rate: number;
  current: number | null;
  length: number;
  shuffle: boolean;
  shuffleOrder: readonly number[];
}

// The entry a crossfade would move to, or null.
export function fadeTarget(s: Pick<FadeState, "current" | "length" | "shuffle" | "shuffleOrder" | "repeat">): number | null {
  if (s.current === null) return null;
  let next: number | null;
  if (s.shuffle) next = s.shuffleOrder.length > 0 ? s.shuffleOrder[0] : null;
  else if (s.current < s.length - 1) next = s.current + 1;
  else next = s.repeat === "all" && s.length > 1 ? 0 : null;
  if (next === null || next === s.current || next < 0 || next >= s.length) return null;
  return next;
}

export const prefetchLeadSeconds = 15;

// On every time update of the playing element: prefetch the next entry, and start the fade.
export function fadeCheck(s: FadeState): { prefetch: number | null; start: number | null } {
  const none = { prefetch: null, start: null };
  const f = s.fadeSecs;
  if (!(f > 0) || s.crossfading || s.abandoned || s.repeat === "one" || s.stopAtEnd) return none;
  const remaining = (s.duration - s.time) / (s.rate || 1);
  if (!Number.isFinite(remaining) || remaining <= 0) return none;
  const next = fadeTarget(s);
  if (next === null) return none;
  return { prefetch: remaining <= f + prefetchLeadSeconds ? next : null, start: remaining <= f ? next : null };
}

export const fadeTickMs = 50;

// Twenty 50 ms steps a second, over the fade length or what is left of the track, at least half a second.
export function fadeSteps(fadeSecs: number, remaining: number): number {
  const r = Number.isFinite(remaining) ? remaining : fadeSecs;
  return Math.round(20 * Math.max(0.5, Math.min(fadeSecs, r)));
}

// --- queue edits ---

export function indexAfterRemove(current: number | null, removed: number): number | null {
  if (current === null || removed === current) return null;
  return removed < current ? current - 1 : current;
}

export function indexAfterMove(index: number, from: number, to: number): number {
  if (index === from) return to;
  if (from < index && index <= to) return index - 1;
  if (to <= index && index < from) return index + 1;
  return index;
}

export function orderAfterRemove(order: readonly number[], removed: number): number[] {
  return order.filter((i) => i !== removed).map((i) => (i > removed ? i - 1 : i));
}

// The order keeps naming the same tracks after an entry moved.
export function orderAfterMove(order: readonly number[], from: number, to: number): number[] {
  return order.map((i) => indexAfterMove(i, from, to));
}

// An entry inserted at `at`: the others keep their tracks; under shuffle the new one plays next.
export function orderAfterInsert(order: readonly number[], at: number, playsNext: boolean): number[] {
  const shifted = order.map((i) => (i >= at ? i + 1 : i));
  return playsNext ? [at, ...shifted] : shifted;
}

// --- shuffle ---

export function shuffled(indices: number[], random: () => number = Math.random): number[] {
  const out = [...indices];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

export function orderWithout(length: number, current: number | null, random?: () => number): number[] {
  return shuffled(
    Array.from({ length }, (_, i) => i).filter((i) => i !== current),
    random,
  );
}

// Takes the next index from the order, refilling it with every index but the current one when
// empty; a queue of one gives 0.
export function takeShuffleIndex(
  order: readonly number[],
  length: number,
  current: number | null,
  random?: () => number,
): { index: number; order: number[] } {
  const pool = order.length > 0 ? [...order] : orderWithout(length, current, random);
  const index = pool.shift();
  return { index: index ?? 0, order: pool };
}
