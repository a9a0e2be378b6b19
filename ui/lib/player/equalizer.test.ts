import { beforeEach, describe, expect, it } from "vitest";
import { Equalizer, bandsFor, loadCrossfade, loadCustomBands, loadEqPreset } from "./equalizer";

// An audio context that records the graph: nodes by kind, their connections and parameter values.
class FakeNode {
  targets = new Set<FakeNode>();
  gain = { value: 1 };
  frequency = { value: 0 };
  Q = { value: 0 };
  type = "";
  constructor(readonly kind: string) {}
  connect(target: FakeNode) {
    this.targets.add(target);
    return target;
  }
  disconnect() {
    this.targets.clear();
  }
}

class FakeContext {
  state = "suspended";
  destination = new FakeNode("destination");
  nodes: FakeNode[] = [];
  resumed = 0;
  private make(kind: string) {
    const node = new FakeNode(kind);
    this.nodes.push(node);
    return node;
  }
  createGain = () => this.make("gain");
  createBiquadFilter = () => this.make("filter");
  createMediaElementSource = (element: HTMLMediaElement) => {
    const node = this.make("source");
    (node as unknown as { element: HTMLMediaElement }).element = element;
    return node;
  };
  resume = async () => {
    this.resumed++;
    this.state = "running";
  };
}

// The chain from an element's source node to the destination, by kind.
function pathFrom(node: FakeNode): string[] {
  const kinds = [node.kind];
  let at = node;
  while (at.targets.size > 0) {
    at = [...at.targets][0];
    kinds.push(at.kind === "filter" ? `filter ${at.frequency.value} ${at.gain.value}` : at.kind);
  }
  return kinds;
}

let contexts: FakeContext[];
const make = () =>
  new Equalizer(() => {
    const ctx = new FakeContext();
    contexts.push(ctx);
    return ctx as unknown as AudioContext;
  });

beforeEach(() => {
  contexts = [];
  localStorage.clear();
});

describe("the equalizer's graph", () => {
  it("is never built while the bands stay flat", () => {
    const eq = make();
    const element = new Audio();
    eq.startResume(element, [0, 0, 0, 0, 0]);
    eq.setVolume(0.4);
    expect(contexts).toEqual([]);
    expect(eq.isRouted(element)).toBe(false);
    expect(eq.setFade(element, 0.5)).toBe(false);
  });

  it("routes the playing element through five peaking bands and moves the volume to the gate", async () => {
    const eq = make();
    eq.setVolume(0.4);
    const element = new Audio();
    element.volume = 0.4;
    eq.startResume(element, [6, 4, 0, -1, -1]);
    const ctx = contexts[0];
    expect(element.volume).toBe(1);
    const source = ctx.nodes.find((n) => n.kind === "source")!;
    expect(pathFrom(source)).toEqual([
      "source",
      "gain",
      "gain",
      "filter 60 6",
      "filter 250 4",
      "filter 1000 0",
      "filter 4000 -1",
      "filter 12000 -1",
      "gain",
      "destination",
    ]);
    const filters = ctx.nodes.filter((n) => n.kind === "filter");
    expect(filters.every((f) => f.type === "peaking" && f.Q.value === 1.4)).toBe(true);
    const gate = [...filters[4].targets][0];
    expect(gate.gain.value).toBe(0.4);
    await eq.waitReady();
    expect(ctx.state).toBe("running");

    // Flat again: the graph stays, the filters are bypassed.
    eq.applyBands([0, 0, 0, 0, 0]);
    expect(pathFrom(source)).toEqual(["source", "gain", "gain", "gain", "destination"]);
    expect(eq.isConnected()).toBe(true);

    // Mute closes the gate; unmuting restores the volume there.
    eq.setSilent(true);
    expect(gate.gain.value).toBe(0);
    eq.setSilent(false);
    expect(gate.gain.value).toBe(0.4);

    // Fades act on the element's own gain; an element is routed once.
    expect(eq.setFade(element, 0.25)).toBe(true);
    expect(ctx.nodes.find((n) => n.kind === "source")!.targets.values().next().value!.gain.value).toBe(0.25);
    eq.attach(element);
    expect(ctx.nodes.filter((n) => n.kind === "source")).toHaveLength(1);
    const standby = new Audio();
    eq.attach(standby);
    expect(eq.isRouted(standby)).toBe(true);
    expect(contexts).toHaveLength(1);
  });

  it("goes on without a graph when the context cannot be made", () => {
    const eq = new Equalizer(() => {
      throw new Error("no audio");
    });
    const element = new Audio();
    eq.startResume(element, [6, 4, 0, -1, -1]);
    expect(eq.isConnected()).toBe(false);
    expect(eq.isRouted(element)).toBe(false);
  });
});

describe("stored settings", () => {
  it.each([
    [null, [0, 0, 0, 0, 0]],
    ["[20, -30, 0, 0, 0]", [12, -12, 0, 0, 0]],
    ["[1, 2, 3, 4]", [0, 0, 0, 0, 0]],
    ['[1, 2, "3", 4, 5]', [0, 0, 0, 0, 0]],
    ["not json", [0, 0, 0, 0, 0]],
    ["[1.5, 0, 0, 0, -2]", [1.5, 0, 0, 0, -2]],
  ])("custom bands %s read as %j", (stored, bands) => {
    if (stored !== null) localStorage.setItem("velmor-eq-custom", stored);
    expect(loadCustomBands()).toEqual(bands);
  });

  it.each([
    [null, "flat"],
    ["vocal", "vocal"],
    ["custom", "custom"],
    ["loud", "flat"],
  ])("preset %s reads as %s", (stored, key) => {
    if (stored !== null) localStorage.setItem("velmor-eq-preset", stored);
    expect(loadEqPreset()).toBe(key);
  });

  it("reads the crossfade as a number and picks bands by key", () => {
    expect(loadCrossfade()).toBe(0);
    localStorage.setItem("velmor-crossfade", "6");
    expect(loadCrossfade()).toBe(6);
    expect(bandsFor("custom", [1, 2, 3, 4, 5])).toEqual([1, 2, 3, 4, 5]);
    expect(bandsFor("electronic", [1, 2, 3, 4, 5])).toEqual([5, 2, -2, 1, 4]);
  });
});
