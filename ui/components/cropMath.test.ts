import { describe, expect, it } from "vitest";
import { baseScale, centred, clampOffset, zoomAbout } from "./cropMath";

const wide = { w: 1000, h: 500 };
const square = { w: 800, h: 800 };

describe("crop maths", () => {
  it("opens a wide picture centred at its base scale", () => {
    expect(baseScale(wide)).toBe(0.52);
    expect(centred(wide)).toEqual({ x: -130, y: 0 });
  });

  it.each([
    ["a wide picture moves sideways only, within its edges", wide, { x: 500, y: -50 }, { x: 0, y: 0 }],
    ["and stops at its right edge", wide, { x: -999, y: 30 }, { x: -260, y: 0 }],
    ["a square picture cannot move at zoom 1", square, { x: -40, y: 40 }, { x: 0, y: 0 }],
  ])("%s", (_, size, wanted, held) => {
    expect(clampOffset(wanted, size, baseScale(size))).toEqual(held);
  });

  it("passes an offset through before the picture has loaded", () => {
    expect(clampOffset({ x: 40, y: 40 }, null, 1)).toEqual({ x: 40, y: 40 });
  });

  it.each([
    ["below 1", 0.2, 1],
    ["above 4", 9, 4],
    ["inside", 2, 2],
  ])("holds a zoom %s", (_, wanted, zoom) => {
    expect(zoomAbout(square, { x: 0, y: 0 }, 1, wanted, { x: 130, y: 130 }).zoom).toBe(zoom);
  });

  it("keeps the point under the zoom centre in place", () => {
    const { offset } = zoomAbout(square, { x: 0, y: 0 }, 1, 2, { x: 130, y: 130 });
    expect(offset).toEqual({ x: -130, y: -130 });
  });
});
