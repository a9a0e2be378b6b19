import { beforeEach, describe, expect, it } from "vitest";
import { bandsFor, loadCrossfade, loadCustomBands, loadEqPreset } from "./equalizer";

beforeEach(() => localStorage.clear());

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
