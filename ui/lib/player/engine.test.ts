import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resumeMs, stallMs, startQuietMs } from "./engine";
import { gainOf, type FakeContext, type FakeSource } from "@/testing/fakeAudio";
import { engineRig, track, type Rig } from "@/testing/engineRig";
import { leadSecs } from "./voice";

const settle = () => vi.advanceTimersByTimeAsync(1);

// The stretches of the context's time each track's audio sounds in, by their start: [tag, from, to].
function heardSpans(ctx: FakeContext, rig: Rig, ids: string[]) {
  const tags = new Map<number, string>();
  for (const id of ids)
    for (let n = 1; n <= 3; n++) {
      const tag = rig.decoder.tagOf(rig.tokenOf(id, n));
      if (tag !== undefined) tags.set(tag, `${id}${n > 1 ? n : ""}`);
    }
  const byTag = new Map<string, [number, number][]>();
  for (const s of ctx.heard()) {
    const tag = tags.get(s.buffer!.channels[0][0]) ?? "?";
    byTag.set(tag, [...(byTag.get(tag) ?? []), s.span!]);
  }
  const spans: [string, number, number][] = [];
  for (const [tag, list] of byTag) {
    list.sort((a, b) => a[0] - b[0]);
    let run: [string, number, number] | null = null;
    for (const [from, to] of list) {
      if (run && Math.abs(run[2] - from) < 1e-9) run[2] = to;
      else spans.push((run = [tag, from, to]));
    }
  }
  return spans.sort((a, b) => a[1] - b[1]);
}

// Whether the sources play back to back from `from` to `to`: no gap and no overlap.
function backToBack(sources: FakeSource[]) {
  const spans = sources.map((s) => s.span!).sort((a, b) => a[0] - b[0]);
  return spans.every((s, i) => i === 0 || Math.abs(s[0] - spans[i - 1][1]) < 1e-9);
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe("starting and moving through the queue", () => {
  it("starts an entry unmuted, records it, prefetches its neighbours and plays its blocks back to back", async () => {
    localStorage.setItem("velmor-volume", "0.5");
    const rig = engineRig();
    const { engine, services, opened } = rig;
    const queue = [track("a"), track("b"), track("c")];
    engine.playTracks(queue, 1, "tracks");
    await rig.run(0.05);
    expect(engine.state).toMatchObject({ currentIndex: 1, isPlaying: true, queueSource: "tracks", isMuted: false });
    expect(engine.state.currentSignedUrl).toBe(`http://127.0.0.1:9/s/${rig.tokenOf("b")}`);
    expect(services.recordRecentPlay).toHaveBeenCalledWith(queue[1]);
    expect(services.recordPlayEvent).toHaveBeenCalledWith(queue[1]);
    const ctx = rig.ctx();
    expect(ctx.state).toBe("running");
    // The first block is short, for a quick start.
    expect(rig.decoder.requests[0]).toMatchObject({ token: rig.tokenOf("b"), lane: 0, from: 0, frames: 250, tempo: 1 });
    expect(ctx.sources[0].startAt).toBeLessThanOrEqual(0.01 + leadSecs + 1e-9);

    await rig.run(6, 50);
    expect(new Set(opened)).toEqual(new Set(["a", "b", "c"]));
    expect(backToBack(ctx.heard())).toBe(true);
    expect(engine.audioRef.current!.currentTime).toBeGreaterThan(5.9);
    expect(engine.position).toBeGreaterThan(5.5);
    // The volume is the output's; the desktop's element plays silence where the track is.
    const gate = ctx.nodes.find((n) => [...n.targets].includes(ctx.destination))!;
    expect(gate.gain.value).toBe(0.5);
    expect(rig.keeper().paused).toBe(false);
    expect(rig.keeper().loop).toBe(true);
  });

  it("skips an encrypted entry that cannot be opened while advancing, keeping the current one playing meanwhile", async () => {
    const rig = engineRig({ urls: { b: null } });
    const { engine } = rig;
    engine.playTracks([track("a"), track("b", true), track("c", true)], 0);
    await rig.run(0.1);
    engine.next();
    await rig.run(0.1);
    expect(engine.state.currentIndex).toBe(2);
    expect(engine.state.currentSignedUrl).toContain(rig.tokenOf("c"));

    // Chosen by hand, an unplayable encrypted entry leaves the current track as it was, also when
    // it comes with a queue of its own.
    engine.playAt(1);
    await rig.run(0.1);
    expect(engine.state).toMatchObject({ currentIndex: 2, isPlaying: true });
    engine.playTracks([track("b", true)], 0, "home");
    await rig.run(0.1);
    expect(engine.state.queue.map((t) => t.id)).toEqual(["a", "b", "c"]);
    expect(engine.state).toMatchObject({ currentIndex: 2, isPlaying: true });
  });

  it("goes back to the previous entry within 3 s, restarts after, and always restarts the first", async () => {
    const rig = engineRig();
    const { engine } = rig;
    engine.playTracks([track("a"), track("b")], 1);
    await rig.run(3.5, 50);
    engine.prev();
    await rig.run(0.1);
    expect(engine.state.currentIndex).toBe(1);
    expect(engine.audioRef.current!.currentTime).toBeLessThan(0.2);
    // The restart sounds from the start it held, without asking the program for it again.
    expect(engine.audioRef.current!.currentTime).toBeGreaterThan(0);
    expect(rig.decoder.requests.filter((r) => r.token === rig.tokenOf("b") && r.from === 0)).toHaveLength(1);
    await rig.run(2, 50);
    engine.prev();
    await rig.run(0.1);
    expect(engine.state.currentIndex).toBe(0);
    await rig.run(1, 50);
    engine.prev();
    await rig.run(0.1);
    expect(engine.state.currentIndex).toBe(0);
    expect(engine.audioRef.current!.currentTime).toBeLessThan(0.2);
  });

  it("restarts a start the user paused while it was loading", async () => {
    let release: (url: string) => void = () => {};
    const rig = engineRig();
    const { engine, services } = rig;
    services.openForPlayback.mockImplementationOnce(() => new Promise((r) => (release = r)));
    engine.playTracks([track("a")], 0);
    await settle();
    expect(engine.state.isPlaying).toBe(true);
    engine.togglePlay();
    expect(engine.state.isPlaying).toBe(false);
    release("http://127.0.0.1:9/s/late-stream-xxxxx");
    await rig.run(0.1);
    expect(engine.state.isPlaying).toBe(false);
    expect(rig.decoder.requests).toHaveLength(0);
    engine.togglePlay();
    await rig.run(0.1);
    expect(engine.state.isPlaying).toBe(true);
    expect(rig.decoder.requests.length).toBeGreaterThan(0);
  });

  it("publishes a start once its first block is scheduled, or after 300 ms, and only then prefetches the neighbours", async () => {
    const rig = engineRig();
    const { engine, opened } = rig;
    const seen: (number | null)[] = [];
    engine.subscribe(() => seen.push(engine.state.currentIndex));
    rig.decoder.hold(rig.tokenOf("b"));
    engine.playTracks([track("a"), track("b"), track("c")], 1);
    await rig.run(0.2);
    expect(seen).toEqual([]);
    expect(opened).toEqual(["b"]);
    rig.decoder.release(rig.tokenOf("b"));
    await rig.run(0.02);
    expect(seen).toEqual([1]);
    expect(new Set(opened)).toEqual(new Set(["a", "b", "c"]));

    // A block that does not come holds nothing back past 300 ms.
    seen.length = 0;
    rig.decoder.hold(rig.tokenOf("c"));
    engine.next();
    await rig.run(startQuietMs / 1000 - 0.05);
    expect(seen).toEqual([]);
    await rig.run(0.1);
    expect(seen).toEqual([2]);
  });

  it("plays a plain track's signed address as a stream of the program", async () => {
    const rig = engineRig({ plain: ["p"] });
    rig.engine.playTracks([track("p")], 0);
    await rig.run(0.2);
    expect(rig.services.openStream).toHaveBeenCalledWith(track("p"), "https://store.test/tracks/p.mp3?token=1");
    expect(rig.engine.state.currentSignedUrl).toBe("https://store.test/tracks/p.mp3?token=1");
    expect(rig.decoder.requests[0].token).toBe(rig.tokenOf("p"));
    expect(rig.ctx().heard().length).toBeGreaterThan(0);
  });
});

describe("the hand-over to the next track", () => {
  it("starts the next track at the last frame of the one before, armed ten seconds ahead", async () => {
    const rig = engineRig({ seconds: { a: 14, b: 14 } });
    const { engine } = rig;
    engine.playTracks([track("a", false, 14), track("b", false, 14)], 0);
    await rig.run(3.5, 50);
    expect(rig.opened.filter((id) => id === "b")).toHaveLength(1);
    expect(rig.decoder.requests.some((r) => r.token === rig.tokenOf("b"))).toBe(false);
    // Ten seconds before the end, the rest of the track is fetched and the next one scheduled
    // behind it.
    await rig.run(1, 50);
    const armedAt = rig.decoder.requests.find((r) => r.token === rig.tokenOf("b"));
    expect(armedAt).toMatchObject({ from: 0, lane: 1 });
    expect(engine.state.currentIndex).toBe(0);
    const seen: (number | null)[] = [];
    engine.subscribe(() => seen.push(engine.state.currentIndex));
    await rig.run(10, 50);
    expect(engine.state).toMatchObject({ currentIndex: 1, isPlaying: true });
    expect(seen[0]).toBe(1);
    const spans = heardSpans(rig.ctx(), rig, ["a", "b"]);
    expect(spans.map(([t]) => t)).toEqual(["a", "b"]);
    // Not a frame between them.
    expect(spans[1][1]).toBe(spans[0][2]);
    expect(spans[0][2] - spans[0][1]).toBeCloseTo(14, 6);
    expect(rig.services.recordPlayEvent).toHaveBeenCalledTimes(2);
    expect(engine.audioRef.current!.currentTime).toBeLessThan(1.2);
  });

  it("fades linearly over the crossfade's length, the two levels adding up to one", async () => {
    localStorage.setItem("velmor-crossfade", "4");
    const rig = engineRig({ seconds: { a: 20, b: 20 } });
    const { engine } = rig;
    engine.playTracks([track("a", false, 20), track("b", false, 20)], 0);
    await rig.run(15, 50);
    const ctx = rig.ctx();
    const spans = heardSpans(ctx, rig, ["a", "b"]);
    const aEnd = spans.find(([t]) => t === "a")![2];
    const bStart = spans.find(([t]) => t === "b")![1];
    expect(aEnd - bStart).toBeCloseTo(4, 6);
    const sourceOf = (tag: string) => ctx.heard().find((s) => s.buffer!.channels[0][0] === rig.decoder.tagOf(rig.tokenOf(tag)))!;
    const out = gainOf(sourceOf("a")).gain;
    const inc = gainOf(sourceOf("b")).gain;
    for (const x of [0, 0.25, 0.5, 0.75, 1]) {
      const t = bStart + 4 * x;
      expect(out.valueAt(t)).toBeCloseTo(1 - x, 6);
      expect(inc.valueAt(t)).toBeCloseTo(x, 6);
    }
    // The bar names the incoming track from the fade's start.
    await rig.run(2, 50);
    expect(engine.state.currentIndex).toBe(1);
    expect(ctx.currentTime).toBeLessThan(aEnd);
  });

  it("moves an armed start when the crossfade changes, and lets a sounding fade run on", async () => {
    localStorage.setItem("velmor-crossfade", "4");
    const rig = engineRig({ seconds: { a: 30, b: 30 } });
    const { engine } = rig;
    engine.playTracks([track("a", false, 30), track("b", false, 30)], 0);
    await rig.run(18, 50);
    const ctx = rig.ctx();
    const bStart = () => heardSpans(ctx, rig, ["a", "b"]).find(([t]) => t === "b")?.[1];
    const aEnd = heardSpans(ctx, rig, ["a"])[0][2];
    expect(aEnd - bStart()!).toBeCloseTo(4, 6);
    engine.setCrossfade(2);
    expect(aEnd - bStart()!).toBeCloseTo(2, 6);
    engine.setCrossfade(0);
    expect(bStart()).toBeCloseTo(aEnd, 9);
    engine.setCrossfade(6);
    expect(aEnd - bStart()!).toBeCloseTo(6, 6);
    // Fading, a change waits for the next hand-over.
    await rig.run(aEnd - 4 - ctx.currentTime, 50);
    engine.setCrossfade(1);
    expect(aEnd - bStart()!).toBeCloseTo(6, 6);
  });

  it("lets an armed entry go at a seek back, arms it again, and ends the track at a seek past its end", async () => {
    const rig = engineRig({ seconds: { a: 14, b: 14, c: 14 } });
    const { engine } = rig;
    engine.playTracks(["a", "b", "c"].map((id) => track(id, false, 14)), 0);
    await rig.run(6, 50);
    const bRequests = () => rig.decoder.requests.filter((r) => r.token === rig.tokenOf("b")).length;
    expect(bRequests()).toBeGreaterThan(0);
    engine.seek(1);
    await rig.run(0.2);
    // Nothing of b is scheduled any more.
    const ctx = rig.ctx();
    expect(heardSpans(ctx, rig, ["a", "b"]).filter(([t, , to]) => t === "b" && to > ctx.currentTime)).toEqual([]);
    // Armed again: its start comes from what the engine holds of it, without a request.
    const armings = () => engine.audioRef.current!.trace.filter((t) => / armed b at /.test(t)).length;
    const before = armings();
    await rig.run(4, 50);
    expect(armings()).toBeGreaterThan(before);
    expect(engine.state.currentIndex).toBe(0);
    // Past the end: the armed entry starts now, from what it holds.
    engine.seek(20);
    await rig.run(0.2);
    expect(engine.state.currentIndex).toBe(1);
    expect(engine.audioRef.current!.currentTime).toBeLessThan(0.3);
  });

  it("starts the armed entry at once when skipped to, without asking for its start again", async () => {
    const rig = engineRig({ seconds: { a: 14, b: 14 } });
    const { engine } = rig;
    engine.playTracks([track("a", false, 14), track("b", false, 14)], 0);
    await rig.run(6, 50);
    const asked = rig.decoder.requests.filter((r) => r.token === rig.tokenOf("b") && r.from === 0).length;
    expect(asked).toBe(1);
    const at = rig.ctx().currentTime;
    engine.next();
    await rig.run(0.1);
    expect(engine.state.currentIndex).toBe(1);
    expect(rig.decoder.requests.filter((r) => r.token === rig.tokenOf("b") && r.from === 0)).toHaveLength(1);
    const spans = heardSpans(rig.ctx(), rig, ["a", "b"]);
    const b = spans.find(([t]) => t === "b")!;
    expect(b[1]).toBeLessThanOrEqual(at + leadSecs + 1e-9);
    // a stops there, with a glide of a few milliseconds.
    expect(spans.find(([t]) => t === "a")![2]).toBeLessThan(at + 0.05);
  });

  it("repeats one track without a gap and without counting it again, and stops at the queue's end", async () => {
    const rig = engineRig({ seconds: { a: 12, b: 12 } });
    const { engine, services } = rig;
    engine.playTracks([track("a", false, 12), track("b", false, 12)], 0);
    engine.toggleRepeat();
    engine.toggleRepeat();
    expect(engine.state.repeatMode).toBe("one");
    await rig.run(13, 50);
    expect(engine.state.currentIndex).toBe(0);
    const spans = heardSpans(rig.ctx(), rig, ["a"]);
    expect(spans).toHaveLength(1);
    expect(spans[0][2] - spans[0][1]).toBeGreaterThan(12.9);
    expect(engine.audioRef.current!.currentTime).toBeLessThan(1.2);
    expect(services.recordPlayEvent).toHaveBeenCalledTimes(1);

    engine.toggleRepeat();
    engine.next();
    await rig.run(13, 50);
    expect(engine.state).toMatchObject({ currentIndex: 1, isPlaying: false });
    expect(engine.audioRef.current!.ended).toBe(true);
    expect(rig.ctx().state).toBe("suspended");
    // A play at the end starts the track again.
    engine.togglePlay();
    await rig.run(0.2);
    expect(engine.state.isPlaying).toBe(true);
    expect(engine.audioRef.current!.currentTime).toBeLessThan(0.3);
  });

  it("plays a track inserted with play next before the rest of the shuffle's order", async () => {
    const rig = engineRig({ seconds: { a: 12, b: 12, c: 12, d: 12, n: 12 } });
    const { engine } = rig;
    engine.toggleShuffle();
    engine.playTracks(["a", "b", "c", "d"].map((id) => track(id, false, 12)), 0);
    await rig.run(1, 50);
    engine.playNext(track("n", false, 12));
    await rig.run(12, 50);
    expect(engine.state.queue[engine.state.currentIndex!].id).toBe("n");
  });

  it("replays the only entry of a shuffled queue of one at every end", async () => {
    const rig = engineRig({ seconds: { a: 12 } });
    const { engine } = rig;
    engine.toggleShuffle();
    engine.playTracks([track("a", false, 12)], 0);
    await rig.run(25, 50);
    expect(engine.state).toMatchObject({ currentIndex: 0, isPlaying: true });
    expect(rig.ctx().currentTime).toBeGreaterThan(24);
  });

  it("stops at the end of the track with the sleep timer's end-of-track option", async () => {
    const rig = engineRig({ seconds: { a: 12, b: 12 } });
    const { engine } = rig;
    engine.playTracks([track("a", false, 12), track("b", false, 12)], 0);
    await rig.run(5, 50);
    expect(rig.decoder.requests.some((r) => r.token === rig.tokenOf("b"))).toBe(true);
    engine.setSleepTimer(0);
    await rig.run(8, 50);
    expect(engine.state).toMatchObject({ currentIndex: 0, isPlaying: false, sleepTimerSet: null });
    expect(heardSpans(rig.ctx(), rig, ["a", "b"]).map(([t]) => t)).toEqual(["a"]);
  });
});

describe("pause, seek and rate", () => {
  it("suspends the context on pause, the position standing, and goes on from there", async () => {
    const rig = engineRig();
    const { engine } = rig;
    engine.playTracks([track("a")], 0);
    await rig.run(2, 50);
    engine.togglePlay();
    await rig.run(0.05);
    const at = engine.audioRef.current!.currentTime;
    expect(rig.ctx().state).toBe("suspended");
    expect(rig.keeper().paused).toBe(true);
    await rig.run(3, 50);
    expect(engine.audioRef.current!.currentTime).toBe(at);
    expect(engine.position).toBeCloseTo(at, 6);
    engine.togglePlay();
    await rig.run(1, 50);
    expect(engine.audioRef.current!.currentTime).toBeCloseTo(at + 1, 1);
    expect(rig.keeper().paused).toBe(false);
    expect(backToBack(rig.ctx().heard())).toBe(true);
  });

  it("seeks by asking for the block at the frame sought, and the desktop's element follows", async () => {
    const rig = engineRig();
    const { engine } = rig;
    engine.playTracks([track("a")], 0);
    await rig.run(1, 50);
    engine.seek(42.5);
    await rig.run(0.1);
    expect(rig.decoder.requests.at(-2)?.from ?? rig.decoder.requests.at(-1)!.from).toBeGreaterThanOrEqual(0);
    expect(rig.decoder.requests.some((r) => r.from === 42_500)).toBe(true);
    expect(engine.audioRef.current!.currentTime).toBeGreaterThanOrEqual(42.5);
    expect(engine.audioRef.current!.currentTime).toBeLessThan(42.7);
    expect(rig.keeper().currentTime).toBe(42.5);
    // Paused, a seek moves the position and plays from there.
    engine.togglePlay();
    engine.seek(10);
    expect(engine.position).toBe(10);
    engine.togglePlay();
    await rig.run(0.5, 50);
    expect(engine.audioRef.current!.currentTime).toBeGreaterThan(10.3);
  });

  it("ends the queue at a seek past the end of a start still loading, and plays it again from its beginning", async () => {
    const rig = engineRig();
    const { engine } = rig;
    rig.decoder.hold(rig.tokenOf("a"));
    engine.playTracks([track("a")], 0);
    await rig.run(0.1);
    engine.seek(500);
    expect(engine.state.isPlaying).toBe(false);
    expect(engine.audioRef.current!.ended).toBe(true);
    rig.decoder.release(rig.tokenOf("a"));
    engine.togglePlay();
    await rig.run(0.5, 50);
    expect(engine.state.isPlaying).toBe(true);
    expect(engine.audioRef.current!.currentTime).toBeGreaterThan(0.2);
    expect(engine.audioRef.current!.currentTime).toBeLessThan(1);
  });

  it("plays at another rate through the decoder's tempo, from where it was", async () => {
    const rig = engineRig();
    const { engine } = rig;
    engine.playTracks([track("a")], 0);
    await rig.run(2, 50);
    engine.setPlaybackRate(1.5);
    await rig.run(0.1);
    const asked = rig.decoder.requests.at(-1)!;
    expect(asked.tempo).toBe(1.5);
    expect(asked.from).toBeGreaterThan(1900);
    const at = engine.audioRef.current!.currentTime;
    await rig.run(2, 50);
    expect(engine.audioRef.current!.currentTime - at).toBeCloseTo(3, 0);
    expect(rig.keeper().playbackRate).toBe(1.5);
  });
});

describe("a stall", () => {
  it("of the context's clock is found within a second: suspended and resumed, then made anew", async () => {
    const rig = engineRig();
    const { engine } = rig;
    engine.playTracks([track("a")], 0);
    await rig.run(3, 50);
    const first = rig.ctx();
    first.frozen = true;
    const suspends = first.suspends;
    await rig.run(stallMs / 1000 + 0.1, 50);
    expect(first.suspends).toBe(suspends + 1);
    expect(first.resumes).toBeGreaterThan(1);
    await rig.run(stallMs / 1000 + 0.1, 50);
    const second = rig.ctx();
    expect(second).not.toBe(first);
    expect(first.state).toBe("closed");
    expect(engine.state.isPlaying).toBe(true);
    // The track goes on where it stood.
    expect(rig.decoder.requests.at(-1)!.from).toBeGreaterThan(2900);
    await rig.run(1, 50);
    expect(engine.audioRef.current!.currentTime).toBeGreaterThan(3.5);
    expect(second.heard().length).toBeGreaterThan(0);
  });

  it("that a nudge ends is left at that", async () => {
    const rig = engineRig();
    const { engine } = rig;
    engine.playTracks([track("a")], 0);
    await rig.run(2, 50);
    const ctx = rig.ctx();
    const plays = rig.keeper().plays;
    ctx.frozen = true;
    await rig.run(stallMs / 1000 + 0.1, 50);
    ctx.frozen = false;
    await rig.run(3, 50);
    expect(rig.ctx()).toBe(ctx);
    // The context ran again after the element: the element began again, so that the desktop's
    // player stays the element's.
    expect(rig.keeper().plays, engine.trace.join("\n")).toBe(plays + 1);
    expect(rig.keeper().paused).toBe(false);
  });

  it("is not what WebKit's suspend of the context on the desktop's Pause is: the player pauses, and plays on its Play", async () => {
    const rig = engineRig();
    const { engine } = rig;
    engine.playTracks([track("a")], 0);
    await rig.run(2, 50);
    const ctx = rig.ctx();
    ctx.fromOutside("suspended");
    await rig.run(stallMs / 1000 + 1, 50);
    expect(engine.state.isPlaying).toBe(false);
    expect(ctx.state).toBe("suspended");
    expect(rig.ctx()).toBe(ctx);
    expect(rig.keeper().paused).toBe(true);
    const at = engine.audioRef.current!.currentTime;
    ctx.fromOutside("running");
    await rig.run(1, 50);
    expect(engine.state.isPlaying).toBe(true);
    expect(rig.keeper().paused).toBe(false);
    expect(engine.audioRef.current!.currentTime).toBeGreaterThan(at + 0.5);
  });

  it("of a context that never starts running is found too", async () => {
    const rig = engineRig();
    const { engine } = rig;
    await settle();
    rig.ctx().holdResume = true;
    rig.ctx().state = "suspended";
    engine.playTracks([track("a")], 0);
    await rig.run(resumeMs / 1000 + 0.3, 50);
    expect(rig.ctx()).not.toBe(FakeContextFirst(rig));
    await rig.run(1, 50);
    expect(engine.audioRef.current!.currentTime).toBeGreaterThan(0.3);
  });
});

const FakeContextFirst = (rig: Rig) => (rig.ctx().constructor as typeof import("@/testing/fakeAudio").FakeContext).made[0];

describe("a failing stream", () => {
  it("is opened once more at the same place, then gives up with a notice", async () => {
    const rig = engineRig();
    const { engine, services } = rig;
    engine.playTracks([track("a", true)], 0);
    await rig.run(3, 50);
    rig.decoder.fail(rig.tokenOf("a"));
    // The next block fails three times: the track is opened again, and goes on where it was.
    await rig.run(4, 50);
    expect(services.openForPlayback.mock.calls.filter(([id]) => id === "a").length).toBeGreaterThanOrEqual(2);
    expect(rig.decoder.requests.at(-1)!.token).toBe(rig.tokenOf("a", 2));
    expect(engine.state).toMatchObject({ isPlaying: true, notice: null });
    rig.decoder.fail(rig.tokenOf("a", 2));
    await rig.run(6, 50);
    expect(engine.state).toMatchObject({ isPlaying: false, notice: "This track couldn't be played. Try again in a moment." });
  });
});

describe("an entry that cannot be played", () => {
  const notAudio = (title: string) => `Couldn't play “${title}”. Its file can't be read as audio.`;
  // Each id's first openings fail to decode (as a file that is not audio does).
  const failing = (rig: Rig, ids: string[]) => {
    for (const id of ids) for (let n = 1; n <= 4; n++) rig.decoder.fail(rig.tokenOf(id, n));
  };
  const none = "No track in the queue can be played.";
  const cases: { name: string; fail: string[]; start: number; repeat?: "all"; plays: string[]; notices: string[]; playing: string | null }[] = [
    { name: "the first", fail: ["a"], start: 0, plays: ["b"], notices: [notAudio("A")], playing: "b" },
    { name: "the middle one, reached at the end of the one before", fail: ["b"], start: 0, plays: ["a", "c"], notices: [notAudio("B")], playing: "c" },
    { name: "every one", fail: ["a", "b", "c"], start: 0, plays: [], notices: [notAudio("A"), notAudio("B"), `${notAudio("C")} ${none}`], playing: null },
    {
      name: "every one, with repeat all",
      fail: ["a", "b", "c"],
      start: 1,
      repeat: "all",
      plays: [],
      notices: [notAudio("B"), notAudio("C"), `${notAudio("A")} ${none}`],
      playing: null,
    },
  ];
  it.each(cases)("is passed over with a notice naming it, and is not counted as a play: $name", async (c) => {
    const rig = engineRig({ seconds: { a: 3, b: 30, c: 30 } });
    const { engine, services } = rig;
    const notices: string[] = [];
    const show = engine.showNotice;
    engine.showNotice = (text) => (notices.push(text), show(text));
    failing(rig, c.fail);
    if (c.repeat) engine.toggleRepeat();
    engine.playTracks([track("a", false, 3), track("b", false, 30), track("c", false, 30)], c.start);
    await rig.run(8, 50);
    expect(notices).toEqual(c.notices);
    expect(services.recordPlayEvent.mock.calls.map(([t]) => t.id)).toEqual(c.plays);
    expect(services.recordRecentPlay.mock.calls.map(([t]) => t.id)).toEqual(c.plays);
    if (c.playing) {
      expect(engine.state.queue[engine.state.currentIndex!].id).toBe(c.playing);
      expect(engine.state.isPlaying).toBe(true);
      return;
    }
    // It stops, at rest: nothing is asked for any more, and the bar shows a paused track.
    expect(engine.state.isPlaying).toBe(false);
    expect(rig.ctx().state).toBe("suspended");
    const asked = rig.decoder.requests.length;
    await rig.run(5, 50);
    expect(rig.decoder.requests.length).toBe(asked);
    expect(notices).toHaveLength(c.notices.length);
  });

  it("says why an entry could not be opened once it is the one to play, not while it is only looked ahead to", async () => {
    const rig = engineRig({ seconds: { a: 3 } });
    const { engine, services } = rig;
    const refused = "The owner hasn't unlocked this track for you yet. It will play once they next open Velmor.";
    services.openForPlayback.mockImplementation(async (id: string) => {
      if (id === "b") throw new Error(refused);
      rig.decoder.add(rig.tokenOf(id), 3);
      return `http://127.0.0.1:9/s/${rig.tokenOf(id)}`;
    });
    engine.playTracks([track("a", true, 3), track("b", true, 3), track("c", true, 3)], 0);
    await rig.run(1, 50);
    // b was opened ahead of time, and its refusal waits.
    expect(services.openForPlayback.mock.calls.map(([id]) => id)).toContain("b");
    expect(engine.state.notice).toBeNull();
    await rig.run(3, 50);
    expect(engine.state.notice).toBe(`Couldn't play “B”. ${refused}`);
    expect(engine.state.queue[engine.state.currentIndex!].id).toBe("c");
    expect(services.recordPlayEvent.mock.calls.map(([t]) => t.id)).toEqual(["a", "c"]);
  });
});

describe("queue edits", () => {
  it("keeps the same track current across removals and moves, and stops when it is removed", async () => {
    const rig = engineRig();
    const { engine } = rig;
    engine.playTracks(["a", "b", "c", "d"].map((id) => track(id)), 2);
    await rig.run(0.2);
    engine.removeFromQueue(0);
    expect(engine.state.currentIndex).toBe(1);
    engine.reorderQueue(1, 2);
    expect(engine.state.queue.map((t) => t.id)).toEqual(["b", "d", "c"]);
    expect(engine.state.currentIndex).toBe(2);
    engine.playNext(track("e"));
    expect(engine.state.queue.map((t) => t.id)).toEqual(["b", "d", "c", "e"]);
    engine.removeFromQueue(2);
    expect(engine.state).toMatchObject({ currentIndex: null, isPlaying: false });
    const ctx = rig.ctx();
    expect(ctx.heard().every((s) => s.span![1] <= ctx.currentTime + 0.05)).toBe(true);
  });

  it("lets an armed entry go when an edit puts another one next", async () => {
    const rig = engineRig({ seconds: { a: 14, b: 14, c: 14 } });
    const { engine } = rig;
    engine.playTracks(["a", "b", "c"].map((id) => track(id, false, 14)), 0);
    await rig.run(6, 50);
    engine.reorderQueue(2, 1);
    await rig.run(9, 50);
    expect(engine.state.queue[engine.state.currentIndex!].id).toBe("c");
    expect(heardSpans(rig.ctx(), rig, ["a", "b", "c"]).map(([t]) => t)).toEqual(["a", "c"]);
  });
});

describe("sleep timer", () => {
  it("counts down, fades over the last 10 seconds and pauses with the level restored", async () => {
    const rig = engineRig();
    const { engine } = rig;
    engine.playTracks([track("a")], 0);
    await rig.run(0.5, 50);
    engine.setSleepTimer(0.25);
    expect(engine.state.sleepTimer).toBe(15);
    const ctx = rig.ctx();
    const sleep = () => ctx.nodes.find((n) => [...n.targets].some((t) => [...t.targets].includes(ctx.destination)))!.gain;
    // Ten seconds before the end, the level glides down to nothing.
    await rig.run(4.5, 50);
    expect(sleep().value).toBe(1);
    expect(engine.state.sleepTimer).toBe(11);
    await rig.run(1, 50);
    expect(sleep().value).toBeCloseTo(0.95, 1);
    await rig.run(4.5, 50);
    expect(sleep().value).toBeCloseTo(0.5, 1);
    await rig.run(5.2, 50);
    expect(engine.state).toMatchObject({ isPlaying: false, sleepTimer: null, sleepTimerSet: null });
    expect(ctx.state).toBe("suspended");
    expect(sleep().value).toBe(1);
  });
});

describe("volume, equalizer and notices", () => {
  it("stores the volume, unmutes when raised, and mutes at the output", async () => {
    const rig = engineRig();
    const { engine } = rig;
    engine.playTracks([track("a")], 0);
    await rig.run(0.2);
    const ctx = rig.ctx();
    const gate = ctx.nodes.find((n) => [...n.targets].includes(ctx.destination))!.gain;
    engine.setVolume(0.5);
    expect(gate.value).toBe(0.5);
    expect(localStorage.getItem("velmor-volume")).toBe("0.5");
    engine.toggleMute();
    expect(engine.state.isMuted).toBe(true);
    expect(gate.value).toBe(0);
    engine.setVolume(0.7);
    expect(engine.state).toMatchObject({ isMuted: false, volume: 0.7 });
    expect(gate.value).toBe(0.7);
    engine.audioRef.current!.muted = true;
    expect(gate.value).toBe(0);
  });

  it("builds its five bands at the first play only, and passes them by while flat", async () => {
    localStorage.setItem("velmor-eq-preset", "bass-boost");
    const rig = engineRig();
    const { engine } = rig;
    await settle();
    const filters = () => rig.ctx().nodes.filter((n) => n.kind === "filter");
    expect(filters()).toHaveLength(0);
    engine.playTracks([track("a")], 0);
    await rig.run(0.2);
    expect(filters().map((f) => [f.frequency.value, f.gain.value])).toEqual([[60, 6], [250, 4], [1000, 0], [4000, -1], [12000, -1]]);
    const input = rig.ctx().nodes.find((n) => n.kind === "gain" && [...n.targets].some((t) => t.kind === "filter"));
    expect(input).toBeDefined();
    engine.setEQ("flat");
    expect(filters()).toHaveLength(5);
    expect(rig.ctx().nodes.some((n) => [...n.targets].some((t) => t.kind === "filter"))).toBe(false);
    engine.setCustomEQ([9, 0, 2, -1, -12]);
    expect(filters().map((f) => f.gain.value)).toEqual([9, 0, 2, -1, -12]);
  });

  it("shows a newer notice in place of the older one for 5 s from the newer", async () => {
    const { engine } = engineRig();
    engine.showNotice("one");
    await vi.advanceTimersByTimeAsync(3000);
    engine.showNotice("two");
    await vi.advanceTimersByTimeAsync(3000);
    expect(engine.state.notice).toBe("two");
    await vi.advanceTimersByTimeAsync(2000);
    expect(engine.state.notice).toBeNull();
  });
});

describe("what played last", () => {
  it("comes back after a restart, paused where it stood, and plays on from there", async () => {
    const rig = engineRig();
    rig.engine.playTracks([track("a"), track("b"), track("c")], 1, "playlist:1");
    await rig.run(7.3, 50);
    rig.engine.togglePlay();
    rig.engine.stop();
    const stored = JSON.parse(localStorage.getItem("velmor-last-played-user-1")!);
    expect(stored).toMatchObject({ index: 1, source: "playlist:1" });
    expect(stored.position).toBeGreaterThan(7.1);
    expect(stored.position).toBeLessThan(7.35);

    const again = engineRig();
    again.engine.restore("user-1");
    expect(again.engine.state).toMatchObject({ currentIndex: 1, isPlaying: false, queueSource: "playlist:1" });
    expect(again.engine.state.queue.map((t) => t.id)).toEqual(["a", "b", "c"]);
    expect(again.engine.position).toBe(stored.position);
    expect(again.engine.audioRef.current!.paused).toBe(true);
    expect(again.opened).toEqual([]);
    again.engine.togglePlay();
    await again.run(0.3);
    expect(again.decoder.requests[0].from).toBe(Math.round(stored.position * 1000));
    expect(again.engine.audioRef.current!.currentTime).toBeGreaterThan(stored.position);
  });

  it("is kept per user, left alone by a page that played nothing, and gone at sign-out", async () => {
    const rig = engineRig({ user: "user-2" });
    rig.engine.playTracks([track("a")], 0);
    await rig.run(1, 50);
    rig.engine.togglePlay();
    expect(localStorage.getItem("velmor-last-played-user-2")).not.toBeNull();
    localStorage.setItem("velmor-last-played-user-3", localStorage.getItem("velmor-last-played-user-2")!);

    // Another user's start brings back only their own.
    const other = engineRig({ user: "user-4" });
    other.engine.restore("user-4");
    expect(other.engine.state.currentIndex).toBeNull();
    other.engine.persist();
    other.engine.stop();
    expect(localStorage.getItem("velmor-last-played-user-2")).not.toBeNull();

    rig.engine.signOut();
    expect(localStorage.getItem("velmor-last-played-user-2")).toBeNull();
    expect(localStorage.getItem("velmor-last-played-user-3")).toBeNull();
    expect(rig.services.clearStreams).toHaveBeenCalled();
  });

  it("leaves a queue already playing in place", async () => {
    localStorage.setItem("velmor-last-played-user-1", JSON.stringify({ queue: [track("old")], index: 0, position: 3, source: null }));
    const rig = engineRig();
    rig.engine.playTracks([track("a")], 0);
    await rig.run(0.2);
    rig.engine.restore("user-1");
    expect(rig.engine.state.queue.map((t) => t.id)).toEqual(["a"]);
    expect(rig.engine.state.isPlaying).toBe(true);
  });
});

describe("signing out", () => {
  it("leaves nothing of the previous user's playback to play", async () => {
    const rig = engineRig();
    const { engine, services } = rig;
    engine.playTracks([track("a"), track("b")], 0);
    await rig.run(0.5, 50);
    engine.setSleepTimer(15);
    engine.signOut();
    expect(engine.state).toMatchObject({ queue: [], currentIndex: null, isPlaying: false, sleepTimer: null, currentSignedUrl: null });
    expect(services.clearStreams).toHaveBeenCalledTimes(1);
    expect(rig.keeper().src).toBe("");
    const ctx = rig.ctx();
    expect(ctx.heard().every((s) => s.span![1] <= ctx.currentTime + 0.05)).toBe(true);
    // Nothing from before is reused.
    engine.playTracks([track("a")], 0);
    await rig.run(0.2);
    expect(rig.opened.filter((id) => id === "a")).toHaveLength(2);
  });
});
