import { describe, expect, it } from "vitest";
import {
  fadeCheck,
  fadeSteps,
  indexAfterMove,
  indexAfterRemove,
  orderAfterInsert,
  orderAfterMove,
  orderAfterRemove,
  orderWithout,
  prevAction,
  takeShuffleIndex,
  trackEndAction,
  type FadeState,
} from "./queue";

describe("the end of a track", () => {
  const base = { stopAtEnd: false, repeat: "off" as const, shuffle: false, current: 1, length: 3 };
  it.each([
    ["the end-of-track sleep option stops first", { stopAtEnd: true, repeat: "one" as const, shuffle: true }, { kind: "stop-for-sleep" }],
    ["repeat one restarts, even under shuffle", { repeat: "one" as const, shuffle: true }, { kind: "restart" }],
    ["shuffle takes its order, never stopping", { shuffle: true, current: 2, repeat: "off" as const }, { kind: "shuffle" }],
    ["the next entry, automatically", {}, { kind: "play", index: 2, auto: true }],
    ["the last entry under repeat all wraps", { current: 2, repeat: "all" as const }, { kind: "play", index: 0, auto: false }],
    ["the last entry stops", { current: 2 }, { kind: "stop" }],
  ])("%s", (_name, change, action) => {
    expect(trackEndAction({ ...base, ...change })).toEqual(action);
  });
});

describe("previous", () => {
  it.each([
    [3.01, 2, false, "restart"],
    [3, 2, false, "previous"],
    [0.5, 2, false, "previous"],
    [1, 0, false, "restart"],
    [10, 2, true, "reload"],
  ] as const)("at %s s of entry %s (needs reload %s): %s", (time, current, reload, action) => {
    expect(prevAction(time, current, reload)).toBe(action);
  });
});

describe("the crossfade", () => {
  it.each([
    [5, 3, 60],
    [5, 0.2, 10],
    [2, 30, 40],
    [5, Infinity, 100],
    [0.75, 10, 15],
    [1.225, 10, 25],
  ])("%s s with %s s left runs %s steps of 50 ms", (f, remaining, steps) => {
    expect(fadeSteps(f, remaining)).toBe(steps);
  });

  const playing: FadeState = {
    fadeSecs: 5,
    crossfading: false,
    abandoned: false,
    repeat: "off",
    stopAtEnd: false,
    duration: 100,
    time: 96,
    rate: 1,
    current: 0,
    length: 3,
    shuffle: false,
    shuffleOrder: [2, 1],
  };
  it.each([
    ["fades into the next entry", {}, { prefetch: 1, start: 1 }],
    ["prefetches 15 s before the fade", { time: 81 }, { prefetch: 1, start: null }],
    ["waits further away", { time: 79 }, { prefetch: null, start: null }],
    ["counts time at the playback rate", { time: 90, rate: 2 }, { prefetch: 1, start: 1 }],
    ["follows the shuffle order, leaving it in place", { shuffle: true }, { prefetch: 2, start: 2 }],
    ["has no target with an empty shuffle order", { shuffle: true, shuffleOrder: [] }, { prefetch: null, start: null }],
    ["has no target after the last entry", { current: 2 }, { prefetch: null, start: null }],
    ["wraps to the first entry under repeat all", { current: 2, repeat: "all" as const }, { prefetch: 0, start: 0 }],
    ["not in a queue of one", { current: 0, length: 1, repeat: "all" as const }, { prefetch: null, start: null }],
    ["never under repeat one", { repeat: "one" as const }, { prefetch: null, start: null }],
    ["never before the end-of-track sleep", { stopAtEnd: true }, { prefetch: null, start: null }],
    ["once abandoned, not again", { abandoned: true }, { prefetch: null, start: null }],
    ["not while one runs", { crossfading: true }, { prefetch: null, start: null }],
    ["not when off", { fadeSecs: 0 }, { prefetch: null, start: null }],
    ["not without a known duration", { duration: NaN }, { prefetch: null, start: null }],
    ["not past the end", { time: 100 }, { prefetch: null, start: null }],
  ])("%s", (_name, change, decision) => {
    expect(fadeCheck({ ...playing, ...change })).toEqual(decision);
  });
});

describe("queue edits", () => {
  it.each([
    [3, 1, 2],
    [3, 3, null],
    [3, 5, 3],
    [null, 0, null],
  ])("current %s after removing %s is %s", (current, removed, after) => {
    expect(indexAfterRemove(current, removed)).toBe(after);
  });

  it.each([
    [2, 2, 4, 4],
    [3, 2, 4, 2],
    [4, 2, 4, 3],
    [5, 2, 4, 5],
    [2, 4, 2, 3],
    [3, 4, 2, 4],
    [4, 4, 2, 2],
    [1, 4, 2, 1],
  ])("index %s after moving %s to %s is %s", (index, from, to, after) => {
    expect(indexAfterMove(index, from, to)).toBe(after);
  });

  // Each order names tracks by letter: after the edit it must name the same tracks.
  const tracks = ["a", "b", "c", "d", "e"];
  const names = (queue: string[], order: number[]) => order.map((i) => queue[i]);
  it("keeps the shuffle order on the same tracks through a move, a removal and an insert", () => {
    const order = [4, 0, 3, 1];
    const moved = [...tracks];
    moved.splice(3, 0, ...moved.splice(0, 1));
    expect(names(moved, orderAfterMove(order, 0, 3))).toEqual(names(tracks, order));

    const removed = tracks.filter((_, i) => i !== 3);
    expect(names(removed, orderAfterRemove(order, 3))).toEqual(["e", "a", "b"]);

    const inserted = [...tracks];
    inserted.splice(2, 0, "new");
    expect(names(inserted, orderAfterInsert(order, 2, false))).toEqual(names(tracks, order));
    expect(names(inserted, orderAfterInsert(order, 2, true))).toEqual(["new", ...names(tracks, order)]);
  });
});

describe("shuffle", () => {
  const fixed = () => 0.5;
  it("draws every index but the current one", () => {
    expect(orderWithout(5, 2, fixed).sort()).toEqual([0, 1, 3, 4]);
    expect(orderWithout(5, null).sort()).toEqual([0, 1, 2, 3, 4]);
  });

  it.each([
    ["takes the first of the order", [3, 1], 5, 0, 3, [1]],
    ["refills an empty order without the current entry", [], 3, 1, expect.any(Number), expect.any(Array)],
    ["replays the only entry of a queue of one", [], 1, 0, 0, []],
  ])("%s", (_name, order, length, current, index, rest) => {
    const taken = takeShuffleIndex(order, length, current, fixed);
    expect(taken).toEqual({ index, order: rest });
    if (order.length === 0 && length > 1) expect([taken.index, ...taken.order].sort()).toEqual([0, 1, 2].filter((i) => i !== current));
  });
});
