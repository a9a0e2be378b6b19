// @vitest-environment node
import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { ensureBufferTransfer } from "@/testing/fakeUploadServices";
import { contentFingerprint, headTailLength, toHex, wholeFileLimit } from "./fingerprint";

// The fingerprint frees what it read; a buffer freed before it is hashed changes the hash.
ensureBufferTransfer();

const sha256 = (...parts: Uint8Array[]) => {
  const hash = createHash("sha256");
  for (const part of parts) hash.update(part);
  return hash.digest("hex");
};

// Every byte differs from its neighbours, so a slice taken from the wrong place shows.
function patterned(size: number) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 7 + (i >> 12)) & 0xff;
  return bytes;
}

describe("contentFingerprint", () => {
  it.each([
    ["empty", 0],
    ["exactly the whole-file limit", wholeFileLimit],
  ])("hashes a file %s whole", async (_, size) => {
    const bytes = patterned(size);
    expect(toHex(await contentFingerprint(new Blob([bytes])))).toBe(sha256(bytes));
  });

  it("hashes one byte more as head, tail and size, leaving the middle byte out", async () => {
    const size = wholeFileLimit + 1;
    const bytes = patterned(size);
    const expected = sha256(bytes.subarray(0, headTailLength), bytes.subarray(size - headTailLength), new TextEncoder().encode(String(size)));
    expect(toHex(await contentFingerprint(new Blob([bytes])))).toBe(expected);

    const otherMiddle = bytes.slice();
    otherMiddle[headTailLength] ^= 0xff;
    expect(toHex(await contentFingerprint(new Blob([otherMiddle])))).toBe(expected);
  });
});
