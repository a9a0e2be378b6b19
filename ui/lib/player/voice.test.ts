import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeContext, fakeDecoder } from "@/testing/fakeAudio";
import { StartBlocks, Voice, aheadSecs, fetchTries, leadSecs } from "./voice";

function rig(seconds = 30, starts?: StartBlocks) {
  const ctx = new FakeContext(1000);
  ctx.state = "running";
  const decoder = fakeDecoder();
  decoder.add("track", seconds);
  const gain = ctx.createGain();
  const voice = (from = 0, tempo = 1, lane = 2) =>
    new Voice(
      { ctx: ctx as unknown as AudioContext, destination: gain as unknown as AudioNode, fetchBlock: decoder.fetchBlock, now: Date.now, starts },
      "http://127.0.0.1:1/d/track",
      lane,
      from,
      tempo,
      seconds,
      ctx.createGain() as unknown as GainNode,
    );
  const run = async (secs: number, stepMs = 50) => {
    for (let i = 0; i < Math.round((secs * 1000) / stepMs); i++) {
      ctx.advance(stepMs / 1000);
      await vi.advanceTimersByTimeAsync(stepMs);
    }
  };
  return { ctx, decoder, voice, run };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("a voice", () => {
  it("keeps a few seconds scheduled ahead, block after block without a gap, and knows its position", async () => {
    const { ctx, decoder, voice, run } = rig();
    const v = voice(5);
    v.start();
    await run(0.05);
    expect(decoder.requests[0]).toMatchObject({ lane: 2, from: 5000, frames: 250 });
    await run(3);
    expect(v.scheduledPast(ctx.currentTime)).toBeGreaterThanOrEqual(aheadSecs - 0.1);
    expect(v.scheduledPast(ctx.currentTime)).toBeLessThan(aheadSecs + 2.1);
    const spans = ctx.heard().map((s) => s.span!);
    spans.forEach((s, i) => i > 0 && expect(s[0]).toBeCloseTo(spans[i - 1][1], 9));
    expect(v.positionAt(ctx.currentTime)).toBeCloseTo(5 + ctx.currentTime - v.startTime!, 6);
  });

  it("starts at a time ahead, knows when it ends, and moves its start with what it holds", async () => {
    const { ctx, voice, run } = rig(3);
    const v = voice();
    v.start(10);
    await run(0.1);
    expect(v.startTime).toBe(10);
    v.toTheEnd();
    await run(0.1);
    expect(v.complete).toBe(true);
    expect(v.endTime).toBe(13);
    expect(v.moveStart(1)).toBe(true);
    expect(v.startTime).toBe(1);
    expect(v.endTime).toBe(4);
    expect(ctx.heard()[0].span![0]).toBe(1);
    await run(1.2);
    // Once it sounds, it stays where it is.
    expect(v.moveStart(2)).toBe(false);
  });

  it("goes on later, where the track was, after a block came too late", async () => {
    const { ctx, decoder, voice, run } = rig();
    const v = voice();
    v.start();
    await run(0.3);
    decoder.hold("track");
    await run(6);
    const stood = ctx.currentTime;
    decoder.release("track");
    await run(0.1);
    expect(v.underruns).toBeGreaterThan(0);
    const heard = ctx.heard();
    const k = heard.findIndex((s) => s.span![0] >= stood);
    const late = heard[k];
    expect(late.span![0]).toBeLessThan(stood + 0.1 + leadSecs);
    // The position stands at the gap and goes on from where it was.
    expect(v.positionAt(late.span![0])).toBeCloseTo(heard[k - 1].span![1] - v.startTime!, 6);
  });

  it("maps the tempo's frames to the track's seconds", async () => {
    const { ctx, voice, run } = rig();
    const v = voice(10, 2);
    v.start();
    await run(1);
    expect(v.positionAt(ctx.currentTime)).toBeCloseTo(10 + 2 * (ctx.currentTime - v.startTime!), 2);
  });

  it("starts again from the first second it held of the same place, on any lane, and asks again once let go", async () => {
    const starts = new StartBlocks(2);
    const { ctx, decoder, voice, run } = rig(30, starts);
    const firstAsks = () => decoder.requests.filter((r) => r.frames === 250).map((r) => `${r.from}@${r.tempo}`);
    const play = async (from: number, tempo = 1, lane = 2) => {
      const v = voice(from, tempo, lane);
      v.start();
      await run(0.3);
      v.stop();
      return v;
    };
    await play(0);
    // While the program does not answer, a held start sounds all the same.
    decoder.hold("track");
    const again = await play(0, 1, 0);
    expect(again.startTime).toBeLessThan(ctx.currentTime);
    // The first second is held (two blocks): the program is asked for what follows it.
    expect(decoder.requests.at(-1)).toMatchObject({ lane: 0, from: 1000 });
    decoder.release("track");
    await play(5);
    await play(0, 2);
    // Two held at most: the start at 0 went for the one at tempo 2, the one at 5 s stays.
    await play(5);
    await play(0);
    expect(firstAsks()).toEqual(["0@1", "5000@1", "0@2", "0@1"]);
    starts.forget("http://127.0.0.1:1/d/track");
    await play(5);
    expect(firstAsks()).toEqual(["0@1", "5000@1", "0@2", "0@1", "5000@1"]);
  });

  it("fails after blocks fail three times in a row, and stops without a click", async () => {
    const { ctx, decoder, voice, run } = rig();
    const v = voice();
    const failed = vi.fn();
    v.onFail = failed;
    decoder.fail("track");
    v.start();
    await run(1);
    expect(failed).toHaveBeenCalledTimes(1);
    expect(decoder.requests).toHaveLength(fetchTries);

    decoder.fail("track", false);
    const w = voice();
    w.start();
    await run(1);
    w.stop();
    expect(w.isStopped).toBe(true);
    expect(ctx.heard().every((s) => s.span![1] <= ctx.currentTime + 0.031)).toBe(true);
    const asked = decoder.requests.length;
    await run(1);
    expect(decoder.requests).toHaveLength(asked);
  });
});
