import { describe, expect, it, vi } from "vitest";

vi.mock("../trackAccess", () => ({ isOnThisComputer: () => false, useDownloadsVersion: () => 0 }));

const { notPlayableText, playableQueue, whyNotPlayable } = await import("./playableNow");

// "kept" is an offline download, "synced" a synced folder's original, "remote" only on the backend.
const here = new Set(["kept", "synced"]);
const onThisComputer = (id: string) => here.has(id);
const list = ["remote", "kept", "other", "synced"].map((id) => ({ id }));

describe("which tracks play", () => {
  it.each([
    ["kept", false, null],
    ["remote", false, null],
    ["kept", true, null],
    ["synced", true, null],
    ["remote", true, notPlayableText],
  ])("%s, offline %s: %s", (id, offline, why) => expect(whyNotPlayable(id, offline, onThisComputer)).toBe(why));

  it.each([
    // pressed, offline, what the player gets
    [0, false, { tracks: list, index: 0 }],
    [1, true, { tracks: [{ id: "kept" }, { id: "synced" }], index: 0 }],
    [3, true, { tracks: [{ id: "kept" }, { id: "synced" }], index: 1 }],
    [0, true, { refused: notPlayableText }],
    [2, true, { refused: notPlayableText }],
  ] as const)("pressing %i, offline %s", (index, offline, expected) => {
    expect(playableQueue(list, index, offline, onThisComputer)).toEqual(expected);
  });
});
