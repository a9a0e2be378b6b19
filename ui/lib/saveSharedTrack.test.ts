import { beforeEach, describe, expect, it, vi } from "vitest";

const { backend, native } = await vi.hoisted(async () => {
  const fakes = await import("@/testing/fakeServices");
  return { backend: fakes.fakeTrackBackend(), native: fakes.fakeNative() };
});
vi.mock("@/lib/backend", () => ({ getBackendClient: () => backend.client }));
vi.mock("@/lib/native", () => ({ invokeNative: (c: string, a?: Record<string, unknown>) => native.invoke(c, a) }));

import { saveSharedTrack, sharedFileName } from "./saveSharedTrack";
import { forgetTrackRecord } from "./trackAccess";

const me = "11111111-1111-4111-8111-111111111111";
const shared = { id: "shared-1", title: "a/b:c", artist: "Someone", album: null, duration: 61, bitrate: null, format: "FLAC", cover_art_path: "o/cover.jpg" };
const plainRow = { id: "shared-1", user_id: "owner", title: "a/b:c", format: "FLAC", storage_path: "o/shared-1.flac", encryption_version: null };

beforeEach(() => {
  backend.reset();
  native.reset();
  backend.state.userId = me;
  native.handlers.downloads_list = () => [];
  forgetTrackRecord("shared-1");
});

describe("saveSharedTrack", () => {
  it.each([
    ["a/b:c", "FLAC", "a_b_c.flac"],
    ["", "AAC", "track.m4a"],
    ['x*?"<>|\\y', null, "x_______y.mp3"],
    ["Song", "opus", "Song.mp3"],
  ])("names %j of format %s as %s", (title, format, name) => expect(sharedFileName(title, format)).toBe(name));

  it("returns an earlier usable copy without uploading", async () => {
    backend.state.tables.tracks = [{ id: "copy-1", user_id: me, source_track_id: "shared-1", storage_path: `${me}/copy-1.flac`, encryption_version: null }];
    const upload = vi.fn();
    expect(await saveSharedTrack(shared, upload)).toBe("copy-1");
    expect(upload).not.toHaveBeenCalled();
  });

  it("replaces a copy stored encrypted without its encryption columns", async () => {
    backend.state.tables.tracks = [
      { id: "copy-1", user_id: me, source_track_id: "shared-1", storage_path: `${me}/copy-1.velm`, encryption_version: null },
      plainRow,
    ];
    vi.stubGlobal("fetch", vi.fn(async () => new Response(new Uint8Array([1, 2, 3]), { headers: { "content-type": "audio/flac" } })));
    const upload = vi.fn(async (_input: { file: File; meta: { title: string } }) => ({ trackId: "copy-2" }));
    expect(await saveSharedTrack(shared, upload)).toBe("copy-2");
    const input = upload.mock.calls[0][0];
    expect(input.file.name).toBe("a_b_c.flac");
    expect(input.file.type).toBe("audio/flac");
    expect(input).toMatchObject({ userId: me, meta: { title: "a/b:c", artist: "Someone", album: "", year: "" }, info: { duration: 61, bitrate: 0, format: "FLAC", bpm: null } });
    expect(backend.state.updated).toEqual([{ table: "tracks", values: { source_track_id: "shared-1", cover_art_path: "o/cover.jpg" }, filters: [["id", "copy-2"]] }]);
    expect(backend.state.deleted).toEqual([{ table: "tracks", filters: [["id", "copy-1"]] }]);
    vi.unstubAllGlobals();
  });

  it("says when the track cannot be opened or read", async () => {
    backend.state.tables.tracks = [];
    await expect(saveSharedTrack(shared, vi.fn())).rejects.toThrow("This track isn't unlocked for you yet. Try again in a moment.");
    backend.state.tables.tracks = [plainRow];
    vi.stubGlobal("fetch", vi.fn(async () => new Response("", { status: 403 })));
    await expect(saveSharedTrack(shared, vi.fn())).rejects.toThrow("Couldn't read this track. Check your connection.");
    vi.unstubAllGlobals();
    backend.state.userId = null;
    await expect(saveSharedTrack(shared, vi.fn())).rejects.toThrow("Sign in first.");
  });
});
