import { beforeEach, describe, expect, it, vi } from "vitest";

const readAheadOf = vi.hoisted(() => vi.fn());
vi.mock("./localCopy", () => ({ readAheadOf }));

const { readStartPageAhead } = await import("./startReads");
const session = JSON.stringify({ access_token: "a", refresh_token: "r", user: { id: "u1" } });

beforeEach(() => {
  readAheadOf.mockClear();
  localStorage.clear();
});

describe("what a start reads ahead of its first page", () => {
  it.each([
    ["/home/", ["home"]],
    ["/home", ["home"]],
    ["/tracks/", ["tracks"]],
    ["/playlists/", ["playlists"]],
    ["/shares/", ["shared"]],
    ["/playlist/", null],
    ["/settings/", null],
    ["/sign-in/", null],
    ["/", null],
  ])("%s", (path, keys) => {
    localStorage.setItem("velmor-desktop-auth", session);
    readStartPageAhead(path);
    if (keys) expect(readAheadOf).toHaveBeenCalledWith("u1", keys);
    else expect(readAheadOf).not.toHaveBeenCalled();
  });

  it("nothing for nobody signed in", () => {
    readStartPageAhead("/home/");
    expect(readAheadOf).not.toHaveBeenCalled();
  });
});
