// The engine's own stall: the audio context's clock standing while the player plays. A clock that
// stands stallMs while the context runs is suspended and resumed once; where it still stands
// stallMs later, the context is made anew (the track goes on from where it was). A context that
// does not run is asked to once after stallMs, and made anew after resumeMs.
export const stallMs = 450;
export const resumeMs = 2500;

export interface ClockSeen {
  // The context time last seen moving (-1: none yet), the page's time then (ms), and whether the
  // one nudge has been spent.
  time: number;
  at: number;
  strikes: number;
}

export type StallAction = "none" | "resume" | "nudge" | "renew";

export const freshClock = (at: number): ClockSeen => ({ time: -1, at, strikes: 0 });

// What the context time `t` seen at page time `at` calls for.
export function watchClock(seen: ClockSeen, t: number, at: number, running: boolean): { seen: ClockSeen; action: StallAction } {
  if (t !== seen.time) {
    const moved = seen.time >= 0 && t - seen.time > 0;
    return { seen: { time: t, at, strikes: moved ? 0 : seen.strikes }, action: "none" };
  }
  const stood = at - seen.at;
  if (stood < (running ? stallMs : resumeMs)) {
    if (!running && stood >= stallMs && seen.strikes === 0) return { seen: { ...seen, strikes: 1 }, action: "resume" };
    return { seen, action: "none" };
  }
  if (running && seen.strikes === 0) return { seen: { ...seen, at, strikes: 1 }, action: "nudge" };
  return { seen: { ...seen, at, strikes: 0 }, action: "renew" };
}
