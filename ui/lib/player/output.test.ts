import { describe, expect, it } from "vitest";
import { FakeContext, type FakeNode } from "@/testing/fakeAudio";
import { AudioOutput } from "./output";

// The chain from a node to the destination, by kind.
function pathFrom(node: FakeNode): string[] {
  const kinds = [node.kind];
  let at = node;
  while (at.targets.size > 0) {
    at = [...at.targets][0];
    kinds.push(at.kind === "filter" ? `filter ${at.frequency.value} ${at.gain.value}` : at.kind);
  }
  return kinds;
}

const made = () => {
  const contexts: FakeContext[] = [];
  const output = new AudioOutput(() => {
    const ctx = new FakeContext(48_000);
    contexts.push(ctx);
    return ctx as unknown as AudioContext;
  });
  return { output, contexts };
};

describe("the output's graph", () => {
  it("plays each voice through its own gain, the bands once built, the sleep fade and the gate", () => {
    const { output, contexts } = made();
    output.setVolume(0.5);
    const gain = output.voiceGain() as unknown as FakeNode;
    expect(contexts).toHaveLength(1);
    // Flat, or before the first play, the bands are passed by.
    expect(pathFrom(gain)).toEqual(["gain", "gain", "gain", "gain", "destination"]);
    output.applyBands([6, 4, 0, -1, -1]);
    expect(contexts[0].nodes.filter((n) => n.kind === "filter")).toHaveLength(0);
    output.ensureFilters();
    expect(pathFrom(gain)).toEqual(["gain", "gain", "filter 60 6", "filter 250 4", "filter 1000 0", "filter 4000 -1", "filter 12000 -1", "gain", "gain", "destination"]);
    output.applyBands([0, 0, 0, 0, 0]);
    expect(pathFrom(gain)).toHaveLength(5);
    // The same five filters take every later change.
    output.applyBands([9, 0, 2, -1, -12]);
    output.ensureFilters();
    expect(contexts[0].nodes.filter((n) => n.kind === "filter").map((f) => f.gain.value)).toEqual([9, 0, 2, -1, -12]);
    const gate = contexts[0].nodes.find((n) => [...n.targets].includes(contexts[0].destination))!;
    expect(gate.gain.value).toBe(0.5);
    output.setMuted(true);
    expect(gate.gain.value).toBe(0);
    output.setMuted(false);
    output.setVolume(2);
    expect(gate.gain.value).toBe(1);
  });

  it("makes its graph again on a new context, the bands, volume and fade kept", () => {
    const { output, contexts } = made();
    output.setVolume(0.3);
    output.applyBands([1, 2, 3, 4, 5]);
    output.open();
    output.ensureFilters();
    output.sleep!.gain.value = 0.4;
    output.recreate();
    expect(contexts).toHaveLength(2);
    expect(contexts[0].state).toBe("closed");
    expect(output.epoch).toBe(2);
    const ctx = contexts[1];
    expect(ctx.nodes.filter((n) => n.kind === "filter").map((f) => f.gain.value)).toEqual([1, 2, 3, 4, 5]);
    expect(output.sleepLevel()).toBe(0.4);
    expect(ctx.nodes.find((n) => [...n.targets].includes(ctx.destination))!.gain.value).toBe(0.3);
  });

  it("runs again when a resume comes while a suspend is under way", async () => {
    const { output, contexts } = made();
    output.open();
    expect(await output.resume()).toBe(true);
    const suspending = output.suspend();
    const resumed = output.resume();
    await suspending;
    await resumed;
    expect(contexts[0].state).toBe("running");
    await output.suspend();
    expect(contexts[0].state).toBe("suspended");
  });

  it.each([
    ["a pause", false, "suspended"],
    ["a pause and a play again", true, "running"],
  ] as const)("ends as the last of them asked when %s comes while it starts", async (_, again, state) => {
    const { output, contexts } = made();
    output.open();
    contexts[0].holdResume = true;
    const resumed = output.resume();
    await output.suspend();
    const resumedAgain = again ? output.resume() : null;
    contexts[0].releaseResume();
    expect(await resumed).toBe(again);
    await resumedAgain;
    await new Promise((r) => setTimeout(r, 0));
    expect(contexts[0].state).toBe(state);
  });

  // The events of the output's own operations may come a moment after them.
  const pastOwn = () => new Promise((r) => setTimeout(r, 150));
  it.each<[string, (output: AudioOutput, ctx: FakeContext) => Promise<void> | void, boolean[]]>([
    ["the outside suspends it while it plays", async (_, ctx) => ctx.fromOutside("suspended"), [false]],
    ["the outside resumes it while it stands", async (output, ctx) => (await output.suspend(), await pastOwn(), ctx.fromOutside("running")), [true]],
    ["the outside suspends it and resumes it", async (_, ctx) => (ctx.fromOutside("suspended"), ctx.fromOutside("running")), [false, true]],
    ["it stands by its own suspend", async (output) => void (await output.suspend()), []],
    ["its own nudge suspends and resumes it", async (output) => output.nudge(), []],
    ["it is closed", async (_, ctx) => void (await ctx.close()), []],
  ])("tells what the outside did to the context when %s", async (_, change, told) => {
    const { output, contexts } = made();
    const outside: boolean[] = [];
    output.onOutside = (running) => outside.push(running);
    output.open();
    await output.resume();
    await pastOwn();
    await change(output, contexts[0]);
    await pastOwn();
    expect(outside).toEqual(told);
  });

  it("goes without sound when no context can be made", () => {
    const output = new AudioOutput(() => {
      throw new Error("no audio here");
    });
    expect(output.open()).toBeNull();
    expect(output.voiceGain()).toBeNull();
    output.setVolume(0.5);
    output.applyBands([1, 1, 1, 1, 1]);
    output.ensureFilters();
    expect(output.time()).toBe(0);
  });

  it("glides the sleep fade on the context's clock", () => {
    const { output, contexts } = made();
    output.open();
    contexts[0].state = "running";
    output.fadeSleep(0, 10);
    contexts[0].advance(5);
    expect(output.sleepLevel()).toBeCloseTo(0.5, 6);
    output.fadeSleep(1, 0);
    expect(output.sleepLevel()).toBe(1);
  });
});
