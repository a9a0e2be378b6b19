import { describe, expect, it } from "vitest";
import { coverColours, toAmbientRgb } from "./ambient";
import { formatTime, keyVolume, sliderVolume, wheelVolume } from "./controls";
import { boundedLast, clearAllLastPlayed, parseLastPlayed, parseVolume, readLastPlayed, readRecentPlayedOf, recordRecentPlayOf, writeLastPlayed } from "./storage";
import type { QueueTrack } from "./types";
import { WaveformCache, isValidWaveform, peakPoints, waveformBars } from "./waveform";

describe("stored volume", () => {
  it.each([
    [null, 1],
    ["loud", 1],
    ["", 1],
    ["0.35", 0.35],
    ["1.7", 1],
    ["-0.2", 0],
  ])("%s gives %s", (text, volume) => expect(parseVolume(text)).toBe(volume));
});

describe("recent plays", () => {
  const t = (id: string) => ({ id, title: id }) as QueueTrack;
  it("keeps ten per user, newest first and one per track, and never shows them to another user", () => {
    localStorage.clear();
    for (let i = 0; i < 12; i++) recordRecentPlayOf("ann", t(`t${i}`));
    recordRecentPlayOf("ann", t("t5"));
    expect(readRecentPlayedOf("ann").map((x) => x.id)).toEqual(["t5", "t11", "t10", "t9", "t8", "t7", "t6", "t4", "t3", "t2"]);
    expect(readRecentPlayedOf("bob")).toEqual([]);
    expect(readRecentPlayedOf(null)).toEqual([]);
    localStorage.setItem("velmor-recent-played-bob", "{broken");
    expect(readRecentPlayedOf("bob")).toEqual([]);
  });
});

describe("times", () => {
  it.each([
    [0, "0:00"],
    [59.9, "0:59"],
    [4503, "75:03"],
    [NaN, "0:00"],
    [Infinity, "0:00"],
    [-1, "0:00"],
  ])("%s s reads %s", (seconds, text) => expect(formatTime(seconds)).toBe(text));
});

describe("volume controls", () => {
  it.each([
    [150, 100, 100, 0.5],
    [90, 100, 100, 0],
    [260, 100, 100, 1],
    [133.3, 100, 100, 0.33],
  ])("a press at x %s on a slider from %s, %s wide, sets %s", (x, left, width, v) => expect(sliderVolume(x, left, width)).toBe(v));

  it.each([
    [0.5, "ArrowUp", 0.55],
    [0.98, "ArrowRight", 1],
    [0.03, "ArrowDown", 0],
    [0.3, "ArrowLeft", 0.25],
    [0.3, "Enter", null],
  ])("%s with %s gives %s", (v, key, after) => expect(keyVolume(v, key)).toBe(after));

  it.each([
    ["a line down", 0.5, false, 0, 3, 1, 0.45050000000000006],
    ["many pixels up, at most 0.1", 0.5, false, 0, -400, 0, 0.6],
    ["a few pixels up", 0.5, false, 0, -20, 0, 0.51],
    ["up while muted starts from 0", 0.8, true, 0, -100, 0, 0.05],
    ["mostly sideways", 0.5, false, 30, 10, 0, null],
  ])("the wheel, %s", (_name, v, muted, dx, dy, mode, after) => {
    const got = wheelVolume(v, muted, dx, dy, mode);
    if (after === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(after, 6);
  });
});

describe("waveform points", () => {
  it.each([
    [[], false],
    [new Array(1001).fill(0), false],
    [new Array(1000).fill(255), true],
    [[255], true],
    [[0, 12], true],
    [[1.5], false],
    [[256], false],
    [[-1], false],
    ["[1]", false],
    [null, false],
  ])("%j valid: %s", (value, valid) => expect(isValidWaveform(value)).toBe(valid));

  it("takes the peak of both channels per step, normalised to 255", () => {
    const left = Float32Array.from([0.1, -0.5, 0.2, 0.25]);
    const right = Float32Array.from([0.3, 0, 0, -0.05]);
    expect(peakPoints([left, right], 2)).toEqual([255, 128]);
    expect(peakPoints([new Float32Array(120)], 300)).toEqual(new Array(120).fill(0));
    expect(peakPoints([Float32Array.from({ length: 900 }, (_, i) => (i < 3 ? 1 : 0.5))], 300)[0]).toBe(255);
    expect(peakPoints([new Float32Array(0)])).toEqual([]);
  });

  it("draws max(1, width ÷ 3) bars, each the maximum of its values", () => {
    const values = Array.from({ length: 300 }, (_, i) => (i === 3 ? 1 : i === 4 ? 0.5 : 0.25));
    const bars = waveformBars(values, 200, 40);
    expect(bars).toHaveLength(66);
    expect(bars[0]).toEqual({ x: 0, y: 0, width: 2, height: 40 });
    expect(bars[1]).toEqual({ x: 3, y: 10, width: 2, height: 20 });
    expect(waveformBars([0, 0, 0], 2, 40)).toEqual([{ x: 0, y: 19.5, width: 2, height: 1 }]);
  });

  it("keeps the 30 most recently inserted tracks", () => {
    const cache = new WaveformCache(30);
    for (let i = 0; i <= 30; i++) cache.set(`t${i}`, [i]);
    expect(cache.get("t0")).toBeUndefined();
    expect(cache.get("t1")).toEqual([1]);
    expect(cache.get("t30")).toEqual([30]);
  });
});

describe("cover colours", () => {
  it.each([
    [[200, 100, 50], "110,55,28"],
    [[60, 30, 0], "38,19,0"],
    [[5, 5, 5], "34,34,36"],
    [[100, 100, 100], "55,55,55"],
  ])("%j becomes %s", (rgb, text) => expect(toAmbientRgb(rgb[0], rgb[1], rgb[2])).toBe(text));

  const image = (pixel: (x: number, y: number) => [number, number, number, number]) => {
    const data = new Uint8ClampedArray(48 * 48 * 4);
    for (let y = 0; y < 48; y++) for (let x = 0; x < 48; x++) data.set(pixel(x, y), (y * 48 + x) * 4);
    return data;
  };

  it("prefers a coloured bucket holding 8 % of a block over a more common dark one", () => {
    // Top-left block: 90 % near-black, 10 % red; the rest blue.
    const pixels = image((x, y) => (x < 24 && y < 24 ? (x < 22 ? [10, 10, 10, 255] : [200, 40, 40, 255]) : [40, 60, 200, 255]));
    const [first, , third] = coverColours(pixels)!;
    expect(first).toBe(toAmbientRgb(200, 40, 40));
    expect(third).toBe(toAmbientRgb(40, 60, 200));
  });

  it("ignores transparent pixels and has nothing for a transparent cover", () => {
    expect(coverColours(image(() => [255, 0, 0, 100]))).toBeNull();
    const half = coverColours(image((x) => (x < 24 ? [0, 200, 0, 255] : [200, 0, 0, 0])))!;
    expect(half[0]).toBe(toAmbientRgb(0, 200, 0));
    // The bottom-right block has no counted pixel and takes the centre's colour.
    expect(half[2]).toBe(half[1]);
  });
});

describe("what played last", () => {
  const entry = (id: string): QueueTrack => ({ id, title: id, artist: null, storage_path: `u/${id}.mp3`, format: "mp3", duration: 100, cover_art_url: null, encryption_version: null, web_storage_path: null });

  it.each<[string, string | null, boolean]>([
    ["a stored entry", JSON.stringify({ queue: [entry("a"), entry("b")], index: 1, position: 12.5, source: "tracks" }), true],
    ["nothing", null, false],
    ["not JSON", "{", false],
    ["an index past the queue", JSON.stringify({ queue: [entry("a")], index: 1, position: 0, source: null }), false],
    ["an entry without a title", JSON.stringify({ queue: [{ id: "a" }], index: 0, position: 0, source: null }), false],
    ["a fractional index", JSON.stringify({ queue: [entry("a")], index: 0.5, position: 0, source: null }), false],
  ])("reads %s", (_, text, ok) => {
    expect(parseLastPlayed(text) !== null).toBe(ok);
  });

  it("reads a bad position as the start, and keeps a long queue around its entry", () => {
    expect(parseLastPlayed(JSON.stringify({ queue: [entry("a")], index: 0, position: "x", source: 3 }))).toEqual({ queue: [entry("a")], index: 0, position: 0, source: null });
    const queue = Array.from({ length: 1000 }, (_, i) => entry(`t${i}`));
    const kept = boundedLast({ queue, index: 990, position: 1, source: null }, 100);
    expect(kept.queue).toHaveLength(100);
    expect(kept.queue[kept.index].id).toBe("t990");
    const early = boundedLast({ queue, index: 3, position: 1, source: null }, 100);
    expect(early.index).toBe(3);
  });

  it("is stored per user and cleared for all of them", () => {
    localStorage.clear();
    writeLastPlayed("u1", { queue: [entry("a")], index: 0, position: 4, source: null });
    writeLastPlayed("u2", { queue: [entry("b")], index: 0, position: 5, source: null });
    expect(readLastPlayed("u1")?.queue[0].id).toBe("a");
    writeLastPlayed("u1", null);
    expect(readLastPlayed("u1")).toBeNull();
    clearAllLastPlayed();
    expect(readLastPlayed("u2")).toBeNull();
  });
});
