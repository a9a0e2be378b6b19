import { describe, expect, it } from "vitest";
import { JsonBytes } from "./jsonBytes";

const utf8 = (text: string) => Array.from(new TextEncoder().encode(text));

describe("JSON written as bytes", () => {
  it.each([
    ["plain text", "Track 1"],
    ["quotes, backslashes and controls", 'say "hi"\\\n\t\u0001'],
    ["letters beyond ASCII", "Café Björk — 東京"],
    ["a pair and a lone surrogate", "🎵 \ud800 end"],
    ["text that turns to UTF-8 after ASCII", "abc\u00e9"],
    ["integers", [0, 7, -12, 1_000_000, Number.MAX_SAFE_INTEGER, -Number.MAX_SAFE_INTEGER]],
    ["other numbers", [0.5, -0, 1e21, 2 ** 60, 1.5e-7, NaN, Infinity, -Infinity]],
    ["what an array writes as null", [undefined, () => 1, Symbol("s"), null]],
    ["booleans", [true, false]],
    ["an object: order, skipped fields, integer-like keys", { b: 1, a: undefined, f: () => 1, 2: "two", 1: "one", c: { d: [] } }],
    ["a date", { at: new Date(Date.UTC(2024, 0, 2)) }],
    ["a track row", { id: "8c7d6b3a-1f2e-4d5c-9b8a-7f6e5d4c3b2a", title: "Ünder", year: 1999, bpm: null, created_at: "2024-01-02T03:04:05.123456+00:00" }],
  ])("%s: the same bytes as JSON.stringify", (_, value) => {
    expect(Array.from(new JsonBytes(4).value(value).view())).toEqual(utf8(JSON.stringify(value)));
  });

  it("grows past its first size and starts over after a reset", () => {
    const out = new JsonBytes(2);
    const long = Array.from({ length: 500 }, (_, i) => `row ${i} é`);
    expect(Array.from(out.value(long).view())).toEqual(utf8(JSON.stringify(long)));
    expect(new TextDecoder().decode(out.reset().value([1]).view())).toBe("[1]");
  });

  it("refuses a BigInt as JSON.stringify does", () => {
    expect(() => new JsonBytes().value([1n])).toThrow(TypeError);
  });
});
