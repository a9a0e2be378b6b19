import { expect, it } from "vitest";
import { placeMenu } from "./menuPlacement";

// A 1000 by 800 window with a player bar whose top is at 700.
it.each([
  ["beside the pointer", 100, 100, 200, 300, 1000, 700, { left: 100, top: 100, maxHeight: 684 }],
  ["20 px from the right edge: to the left of the pointer", 980, 100, 200, 300, 1000, 700, { left: 780, top: 100, maxHeight: 684 }],
  ["near the bar: above the pointer", 100, 600, 200, 300, 1000, 700, { left: 100, top: 300, maxHeight: 684 }],
  ["taller than the space: cut and kept inside", 100, 400, 200, 900, 1000, 700, { left: 100, top: 8, maxHeight: 684 }],
  ["wider than the window: at 8", 500, 100, 990, 100, 1000, 800, { left: 8, top: 100, maxHeight: 784 }],
])("%s", (_, x, y, w, h, W, B, placement) => {
  expect(placeMenu(x, y, w, h, W, 800, B)).toEqual(placement);
});
