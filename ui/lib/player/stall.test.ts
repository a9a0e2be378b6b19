import { describe, expect, it } from "vitest";
import { freshClock, resumeMs, stallMs, watchClock, type StallAction } from "./stall";

// Each step: the context time seen, the page's time (ms), whether the context runs; and what it calls for.
type Step = [number, number, boolean, StallAction];

describe("the engine's stall", () => {
  it.each<[string, Step[]]>([
    ["a clock that moves is fine", [[0, 0, true, "none"], [0.1, 100, true, "none"], [0.2, 200, true, "none"]]],
    ["a running clock that stands is nudged, then made anew", [[1, 0, true, "none"], [1, stallMs - 1, true, "none"], [1, stallMs, true, "nudge"], [1, 2 * stallMs - 1, true, "none"], [1, 2 * stallMs, true, "renew"]]],
    ["a clock that moves again after its nudge has a nudge again", [[1, 0, true, "none"], [1, stallMs, true, "nudge"], [1.1, stallMs + 100, true, "none"], [1.1, 2 * stallMs + 100, true, "nudge"]]],
    ["a clock that steps back after its nudge keeps its strike", [[1, 0, true, "none"], [1, stallMs, true, "nudge"], [0.5, stallMs + 1, true, "none"], [0.5, 2 * stallMs + 1, true, "renew"]]],
    ["a context that does not run is asked to once, and made anew after its wait", [[1, 0, false, "none"], [1, stallMs, false, "resume"], [1, stallMs + 100, false, "none"], [1, resumeMs - 1, false, "none"], [1, resumeMs, false, "renew"]]],
  ])("%s", (_, steps) => {
    let seen = freshClock(0);
    const actions = steps.map(([t, at, running]) => {
      const verdict = watchClock(seen, t, at, running);
      seen = verdict.seen;
      return verdict.action;
    });
    expect(actions).toEqual(steps.map((s) => s[3]));
  });
});
