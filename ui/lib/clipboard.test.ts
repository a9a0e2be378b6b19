import { afterEach, describe, expect, it, vi } from "vitest";
import { clearIfStill, copySecret, type ClipboardLike } from "./clipboard";

function fakeClipboard(readable = true): ClipboardLike & { text: string } {
  const board = {
    text: "before",
    writeText: async (t: string) => {
      board.text = t;
    },
    ...(readable ? { readText: async () => board.text } : {}),
  };
  return board;
}

describe("copying a secret", () => {
  afterEach(() => vi.useRealTimers());

  it("takes the phrase off the clipboard after a minute", async () => {
    vi.useFakeTimers();
    const board = fakeClipboard();
    expect(await copySecret("alpha beta", 60_000, board)).toBe(true);
    expect(board.text).toBe("alpha beta");
    await vi.advanceTimersByTimeAsync(59_999);
    expect(board.text).toBe("alpha beta");
    await vi.advanceTimersByTimeAsync(1);
    expect(board.text).toBe("");
  });

  it.each([
    ["something else copied since", true, "other", "other"],
    ["the phrase, still there", true, "alpha beta", ""],
    ["a clipboard that cannot be read back", false, "other", ""],
  ])("leaves %s as it should", async (_, readable, now, after) => {
    const board = fakeClipboard(readable);
    board.text = now;
    await clearIfStill("alpha beta", board);
    expect(board.text).toBe(after);
  });

  it("says so when there is no clipboard", async () => {
    expect(await copySecret("x", 10, null)).toBe(false);
  });
});
