import { describe, expect, it } from "vitest";
import { followingEntry, onFadeChange, onSeek, onSkip, planStart, shouldArm, type FollowState, type Phase } from "./transition";
import type { RepeatMode } from "./queue";

const follow = (over: Partial<FollowState>): FollowState => ({
  repeat: "off",
  shuffle: false,
  shuffleOrder: [],
  stopAtEnd: false,
  current: 0,
  length: 3,
  ...over,
});

describe("which entry follows", () => {
  it.each<[string, Partial<FollowState>, number | null]>([
    ["the next one", { current: 0 }, 1],
    ["none after the last", { current: 2 }, null],
    ["the first after the last under repeat all", { current: 2, repeat: "all" }, 0],
    ["the same one under repeat one", { current: 1, repeat: "one" }, 1],
    ["the shuffle's next", { shuffle: true, shuffleOrder: [2, 1] }, 2],
    ["the same one of a shuffled queue of one", { shuffle: true, shuffleOrder: [], length: 1 }, 0],
    ["none with the sleep timer's end of track", { stopAtEnd: true, repeat: "all" }, null],
    ["none without a current entry", { current: null }, null],
    ["none of an empty queue", { length: 0, current: 0 }, null],
    ["only an order entry within the queue", { shuffle: true, shuffleOrder: [7], current: 1 }, 1],
  ])("%s", (_, over, expected) => {
    expect(followingEntry(follow(over))).toBe(expected);
  });
});

describe("when the next entry is armed", () => {
  it.each<[number, number, number, number, RepeatMode, boolean]>([
    // position, duration, rate, crossfade, repeat, armed
    [80, 100, 1, 0, "off", false],
    [89.9, 100, 1, 0, "off", false],
    [90, 100, 1, 0, "off", true],
    [85, 100, 1, 5, "off", true],
    [84.9, 100, 1, 5, "off", false],
    // Under repeat one nothing fades: ten seconds ahead whatever the crossfade.
    [85, 100, 1, 5, "one", false],
    // At twice the speed, twenty seconds of the track are ten heard.
    [80, 100, 2, 0, "off", true],
    [79, 100, 2, 0, "off", false],
    // A track of unknown length is armed once its last block is in (the engine's part).
    [50, 0, 1, 0, "off", false],
    [2, 8, 1, 0, "off", true],
  ])("at %s of %s s, rate %s, crossfade %s, repeat %s: %s", (position, duration, rate, fadeSecs, repeat, armed) => {
    expect(shouldArm({ position, duration, rate, fadeSecs, repeat })).toBe(armed);
  });
});

describe("when the next entry starts", () => {
  it.each<[string, number, number, RepeatMode, number, { at: number; fade: number }]>([
    // endTime, crossfade, repeat, now
    ["at the last frame without a crossfade", 100, 0, "off", 90, { at: 100, fade: 0 }],
    ["a crossfade before the end", 100, 4, "off", 90, { at: 96, fade: 4 }],
    ["at the last frame under repeat one", 100, 4, "one", 90, { at: 100, fade: 0 }],
    ["now, over what is left, when armed after the fade's start", 100, 4, "off", 97, { at: 97, fade: 3 }],
    ["at the last frame when too little is left to fade", 100, 4, "off", 99.7, { at: 100, fade: 0 }],
    ["at the fade's start exactly", 100, 4, "off", 96, { at: 96, fade: 4 }],
  ])("%s", (_, endTime, fade, repeat, now, plan) => {
    expect(planStart(endTime, fade, repeat, now)).toEqual(plan);
  });
});

describe("a crossfade changed during a hand-over", () => {
  it.each<[string, Phase, number | null, number, number, ReturnType<typeof onFadeChange>]>([
    ["is planned again while armed", "armed", 100, 2, 90, { kind: "replan", plan: { at: 98, fade: 2 } }],
    ["turned off while armed, starts at the last frame", "armed", 100, 0, 90, { kind: "replan", plan: { at: 100, fade: 0 } }],
    ["lengthened past now while armed, fades over what is left", "armed", 100, 12, 95, { kind: "replan", plan: { at: 95, fade: 5 } }],
    ["leaves a sounding fade as it began", "fading", 100, 2, 97, { kind: "keep" }],
    ["changes nothing without a hand-over", "none", 100, 2, 50, { kind: "keep" }],
    ["waits for the end to be known", "armed", null, 2, 50, { kind: "keep" }],
  ])("%s", (_, phase, endTime, fade, now, change) => {
    expect(onFadeChange(phase, endTime, fade, "off", now)).toEqual(change);
  });
});

describe("a seek during a hand-over", () => {
  it.each<[string, Phase, number, number, ReturnType<typeof onSeek>]>([
    ["back while armed lets the armed entry go", "armed", 10, 100, { kind: "seek", dropArmed: true, dropOutgoing: false }],
    ["while fading lets the track fading out go", "fading", 10, 100, { kind: "seek", dropArmed: false, dropOutgoing: true }],
    ["without a hand-over is a seek", "none", 10, 100, { kind: "seek", dropArmed: false, dropOutgoing: false }],
    ["past the end ends the track", "armed", 100, 100, { kind: "end" }],
    ["past the end without a hand-over ends it too", "none", 150, 100, { kind: "end" }],
    ["of a track of unknown length is a seek", "none", 150, 0, { kind: "seek", dropArmed: false, dropOutgoing: false }],
  ])("%s", (_, phase, target, duration, action) => {
    expect(onSeek(phase, target, duration)).toEqual(action);
  });
});

describe("a skip", () => {
  it.each<[string, Phase, number | null, number, "use-armed" | "fresh"]>([
    ["to the armed entry takes it", "armed", 3, 3, "use-armed"],
    ["to another entry starts afresh", "armed", 3, 4, "fresh"],
    ["without anything armed starts afresh", "none", null, 3, "fresh"],
    ["while fading starts afresh", "fading", 3, 3, "fresh"],
  ])("%s", (_, phase, armed, index, action) => {
    expect(onSkip(phase, armed, index)).toBe(action);
  });
});
