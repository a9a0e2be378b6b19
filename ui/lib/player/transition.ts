// When one track hands over to the next, as numbers only: which entry follows, when it is armed
// (its stream opened and its first blocks scheduled behind the playing track), when it starts (at
// the playing track's last frame, or a crossfade's length before it), and what a seek, a skip or a
// changed crossfade does to a hand-over under way.
import type { RepeatMode } from "./queue";

// The next entry is armed this long (in seconds heard) before the crossfade would begin.
export const armLeadSecs = 10;
// A crossfade shorter than this is not worth it: the next track follows without a gap instead.
export const minFadeSecs = 0.5;

export interface FollowState {
  repeat: RepeatMode;
  shuffle: boolean;
  // The shuffle's order as it stands (the engine fills it before asking).
  shuffleOrder: readonly number[];
  stopAtEnd: boolean;
  current: number | null;
  length: number;
}

// The entry that follows the current one at its end, or null where the queue stops there. Repeat
// one follows with the same entry; the sleep timer's end-of-track option stops.
export function followingEntry(s: FollowState): number | null {
  if (s.current === null || s.stopAtEnd || s.length === 0) return null;
  if (s.repeat === "one") return s.current;
  // Shuffle goes on for good, its order filled again when it runs out; a queue of one replays.
  if (s.shuffle) {
    const next = s.shuffleOrder[0];
    return next !== undefined && next >= 0 && next < s.length ? next : s.current;
  }
  if (s.current < s.length - 1) return s.current + 1;
  return s.repeat === "all" ? 0 : null;
}

export interface ArmState {
  // Seconds of the track, its length (0 when not known) and the playback rate.
  position: number;
  duration: number;
  rate: number;
  fadeSecs: number;
  repeat: RepeatMode;
}

// The crossfade a hand-over gets: none under repeat one.
export const fadeFor = (fadeSecs: number, repeat: RepeatMode) => (repeat === "one" || !(fadeSecs > 0) ? 0 : fadeSecs);

// Whether the next entry should be armed now.
export function shouldArm(s: ArmState): boolean {
  if (!(s.duration > 0)) return false;
  const left = (s.duration - s.position) / (s.rate || 1);
  return left <= armLeadSecs + fadeFor(s.fadeSecs, s.repeat);
}

export interface Plan {
  // The context time the next entry starts at, and the crossfade from there (0: none).
  at: number;
  fade: number;
}

// Where the next entry starts, given the context time the playing one ends at. A crossfade whose
// beginning has passed (armed late, after a seek near the end) runs over what is left; too little
// left, and the next entry simply follows.
export function planStart(endTime: number, fadeSecs: number, repeat: RepeatMode, now: number): Plan {
  const fade = fadeFor(fadeSecs, repeat);
  if (fade === 0) return { at: endTime, fade: 0 };
  const begin = endTime - fade;
  if (begin >= now) return { at: begin, fade };
  const left = endTime - now;
  if (left < minFadeSecs) return { at: endTime, fade: 0 };
  return { at: now, fade: left };
}

// A hand-over under way: armed (the next entry waits for its start), or fading (both sound).
export type Phase = "none" | "armed" | "fading";

export type FadeChange = { kind: "keep" } | { kind: "replan"; plan: Plan };

// The crossfade's length changed during a hand-over. Armed, it is planned again (the next entry
// moves to its new start); a fade already sounding runs on as it began.
export function onFadeChange(phase: Phase, endTime: number | null, fadeSecs: number, repeat: RepeatMode, now: number): FadeChange {
  if (phase !== "armed" || endTime === null) return { kind: "keep" };
  return { kind: "replan", plan: planStart(endTime, fadeSecs, repeat, now) };
}

export type SeekAction =
  // Past the end: the track ends now, as it would have.
  | { kind: "end" }
  // Within the track: it plays on from there; an armed entry is let go (armed again later), a
  // track fading out is let go at once.
  | { kind: "seek"; dropArmed: boolean; dropOutgoing: boolean };

export function onSeek(phase: Phase, target: number, duration: number): SeekAction {
  if (duration > 0 && target >= duration) return { kind: "end" };
  return { kind: "seek", dropArmed: phase === "armed", dropOutgoing: phase === "fading" };
}

// A skip to `index`: an entry armed for it starts at once with what it holds; anything else
// starts afresh.
export function onSkip(phase: Phase, armedIndex: number | null, index: number): "use-armed" | "fresh" {
  return phase === "armed" && armedIndex === index ? "use-armed" : "fresh";
}
