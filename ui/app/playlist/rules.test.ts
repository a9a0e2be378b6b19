import { describe, expect, it, vi } from "vitest";
import { mayEdit, toItem } from "@/lib/data/playlists";
import { watchPlaylist } from "./realtime";
import { ambientColour, coverRefusal, downloadName, formatLabel, moveItem } from "./rules";

describe("drag reorder", () => {
  it.each([
    ["first of four onto the third row", 0, 2, null, ["b", "c", "a", "d"], null],
    ["fourth onto the second row", 3, 1, null, ["a", "d", "b", "c"], null],
    ["row 0 onto row 3 with row 2 selected", 0, 3, 2, ["b", "c", "d", "a"], 1],
    ["row 3 onto row 0 with row 1 selected", 3, 0, 1, ["d", "a", "b", "c"], 2],
    ["the selected row itself", 1, 3, 1, ["a", "c", "d", "b"], 3],
    ["a move that does not pass the selection", 2, 3, 0, ["a", "b", "d", "c"], 0],
  ] as const)("%s", (_, from, to, selected, order, after) => {
    const moved = moveItem(["a", "b", "c", "d"], from, to, selected);
    expect(moved.items).toEqual(order);
    expect(moved.selected).toBe(after);
  });
});

describe("the backdrop colour", () => {
  it.each([
    ["grey stays grey, raised to the lowest value", [20, 20, 20], [140, 140, 140]],
    ["white is held to the highest value", [255, 255, 255], [217, 217, 217]],
    ["a faint tint is not made vivid", [200, 195, 190], [200, 195, 190]],
    ["a dull red is made vivid", [120, 80, 80], [140, 77, 77]],
    ["a negative hue wraps round", [200, 0, 100], [200, 0, 100]],
    ["pure blue keeps its hue", [0, 0, 255], [0, 0, 217]],
  ] as const)("%s", (_, input, expected) => {
    expect(ambientColour([...input])).toEqual(expected);
  });
});

describe("who may edit a playlist", () => {
  it.each([
    [true, null, true],
    [false, { role: "editor" }, true],
    [false, { role: null }, true],
    [false, null, true],
    [false, { role: "viewer" }, false],
  ] as const)("owner %s, collaborator row %j: %s", (owner, row, expected) => {
    expect(mayEdit(owner, row)).toBe(expected);
  });
});

describe("the page's cover checks", () => {
  it.each([
    [8_388_608, "image/png", null],
    [8_388_609, "image/png", "Image too large. Max 8 MB."],
    [10, "text/plain", "Must be an image file."],
    [9_000_000, "text/plain", "Image too large. Max 8 MB."],
  ] as const)("%d bytes of %s", (size, type, expected) => {
    expect(coverRefusal({ size, type })).toBe(expected);
  });
});

describe("rows", () => {
  it("maps a procedure row, marking only .velm objects encrypted and never naming a web copy", () => {
    const playlist = { created_at: "2026-03-01T00:00:00Z", user_id: "owner" };
    const base = { playlist_track_id: "pt1", sort_position: 0, track_id: "t1", track_user_id: null, title: "A", artist: null, album: null, duration: 1, format: "MPEG", bitrate: 1, file_size: 1, cover_art_path: null };
    const plain = toItem({ ...base, storage_path: "o/t1.mp3" }, playlist);
    const sealed = toItem({ ...base, track_user_id: "u2", storage_path: "o/t1.velm" }, playlist);
    expect(plain.track).toMatchObject({ user_id: "owner", encryption_version: null, web_storage_path: null, year: null, created_at: playlist.created_at });
    expect(sealed.track).toMatchObject({ user_id: "u2", encryption_version: 1, web_storage_path: null });
  });

  it.each([
    [{ title: "Tide", format: "MPEG" }, "Tide.mp3", "MP3"],
    [{ title: "", format: "FLAC" }, "track.flac", "FLAC"],
    [{ title: "X", format: null }, "X.mp3", ""],
  ] as const)("names the download of %j", (track, name, label) => {
    expect(downloadName(track)).toBe(name);
    expect(formatLabel(track.format)).toBe(label);
  });
});

describe("the realtime channel", () => {
  function fakeChannelClient() {
    const handlers: { filter: string; table: string; cb: () => void }[] = [];
    const channel = {
      on: vi.fn((_kind: string, opts: { table: string; filter: string }, cb: () => void) => (handlers.push({ ...opts, cb }), channel)),
      subscribe: vi.fn(() => channel),
    };
    const client = { channel: vi.fn(() => channel), removeChannel: vi.fn(async () => "ok") };
    return { client, channel, handlers };
  }

  it("listens to the playlist's rows and its link rows, and turns a burst into one refresh", () => {
    vi.useFakeTimers();
    const { client, handlers, channel } = fakeChannelClient();
    const refresh = vi.fn();
    const stop = watchPlaylist(client as never, "p1", refresh, 100);
    expect(client.channel).toHaveBeenCalledWith("playlist:p1");
    expect(handlers.map((h) => [h.table, h.filter])).toEqual([["playlist_tracks", "playlist_id=eq.p1"], ["playlists", "id=eq.p1"]]);
    for (let i = 0; i < 20; i++) handlers[i % 2]!.cb();
    vi.advanceTimersByTime(99);
    expect(refresh).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(refresh).toHaveBeenCalledTimes(1);
    handlers[0]!.cb();
    stop();
    vi.advanceTimersByTime(500);
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(client.removeChannel).toHaveBeenCalledWith(channel);
    vi.useRealTimers();
  });
});
