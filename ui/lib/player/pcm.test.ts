import { describe, expect, it } from "vitest";
import { blockUrl, clampTempo, decodedBase, encodeBlock, parseBlock } from "./pcm";

describe("the decoded route", () => {
  it.each<[string, string | null]>([
    ["http://127.0.0.1:40123/s/AbCdEfGhIjKlMnOpQrStUvWxYz012345", "http://127.0.0.1:40123/d/AbCdEfGhIjKlMnOpQrStUvWxYz012345"],
    ["http://127.0.0.1:40123/s/abc-_DEF0123456789xyz", "http://127.0.0.1:40123/d/abc-_DEF0123456789xyz"],
    ["http://127.0.0.1:40123/s/short", null],
    ["http://127.0.0.1:40123/s/AbCdEfGhIjKlMnOpQrStUvWxYz012345?x=1", null],
    ["https://127.0.0.1:40123/s/AbCdEfGhIjKlMnOpQrStUvWxYz012345", null],
    ["http://localhost:40123/s/AbCdEfGhIjKlMnOpQrStUvWxYz012345", null],
    ["https://backend.example/storage/v1/object/sign/tracks/a.mp3?token=t", null],
  ])("of %s is %s", (url, base) => {
    expect(decodedBase(url)).toBe(base);
  });

  it("asks for whole frames within the bounds the server takes", () => {
    expect(blockUrl("http://127.0.0.1:1/d/t", { lane: 1, rate: 48_000, from: 12.4, frames: 1e9, tempo: 9 })).toBe(
      "http://127.0.0.1:1/d/t?lane=1&rate=48000&from=12&frames=262144&tempo=4",
    );
    expect(clampTempo(0.1)).toBe(0.25);
    expect(clampTempo(NaN)).toBe(1);
    expect(clampTempo(1.25)).toBe(1.25);
  });
});

describe("a block", () => {
  it("is read back as the server wrote it, its channels apart", () => {
    const left = Float32Array.from([0.5, -0.25, 1]);
    const right = Float32Array.from([0.1, 0.2, 0.3]);
    const block = parseBlock(encodeBlock({ rate: 44_100, frames: 3, from: 2 ** 40, next: 2 ** 40 + 3, end: true, duration: 187.5, left, right }));
    expect(block).toMatchObject({ rate: 44_100, frames: 3, from: 2 ** 40, next: 2 ** 40 + 3, end: true, duration: 187.5 });
    expect([...block.left]).toEqual([...left]);
    expect([...block.right]).toEqual([...right].map((v) => Math.fround(v)));
  });

  it("is refused when it is not one", () => {
    const good = encodeBlock({ rate: 48_000, frames: 2, from: 0, next: 2, end: false, duration: 0 });
    expect(parseBlock(good).duration).toBe(0);
    expect(() => parseBlock(good.slice(0, 40))).toThrow();
    expect(() => parseBlock(good.slice(0, good.byteLength - 4))).toThrow();
    const wrong = good.slice(0);
    new DataView(wrong).setUint32(0, 0x1234, true);
    expect(() => parseBlock(wrong)).toThrow();
  });
});
