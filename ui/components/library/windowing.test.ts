import { expect, it } from "vitest";
import { gridColumns, visibleRows } from "./windowing";

it.each([
  ["at the top of a long list", 10_000, 56, 200, 800, { first: 0, last: 17 }],
  ["scrolled to row 1000", 10_000, 56, -56_000, 800, { first: 994, last: 1021 }],
  ["near the end", 100, 56, -5_000, 800, { first: 83, last: 100 }],
  ["a short list", 3, 56, 100, 800, { first: 0, last: 3 }],
  ["below the window", 50, 56, 2_000, 800, { first: 0, last: 0 }],
  ["empty", 0, 56, 0, 800, { first: 0, last: 0 }],
])("%s", (_, count, height, top, viewport, range) => expect(visibleRows(count, height, top, viewport)).toEqual(range));

it.each([
  [639, 2],
  [640, 3],
  [1023, 3],
  [1024, 4],
  [1280, 5],
])("a window %s px wide has %s grid columns", (width, columns) => expect(gridColumns(width)).toBe(columns));
