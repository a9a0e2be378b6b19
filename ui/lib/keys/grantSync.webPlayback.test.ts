import { beforeEach, describe, expect, it, vi } from "vitest";

const access = vi.hoisted(() => ({ webCopySource: vi.fn(), forgetTrackRecord: vi.fn() }));
const native = vi.hoisted(() => ({ invokeNative: vi.fn() }));
const db = vi.hoisted(() => {
  const state = {
    row: { web_storage_path: null as string | null },
    session: { access_token: "token-1" } as { access_token: string } | null,
    updateError: null as { message: string } | null,
    removeError: null as { message: string } | null,
    readError: null as { message: string } | null,
    log: [] as string[],
  };
  const client = {
    auth: { getSession: async () => ({ data: { session: state.session }, error: null }) },
    from: () => ({
      select: () => ({
        eq: () => ({ single: async () => (state.readError ? { data: null, error: state.readError } : { data: { ...state.row }, error: null }) }),
      }),
      update: (change: Record<string, unknown>) => ({
        eq: async () => {
          state.log.push(`update ${JSON.stringify(change)}`);
          if (!state.updateError) Object.assign(state.row, change);
          return { error: state.updateError };
        },
      }),
    }),
    storage: {
      from: (bucket: string) => ({
        remove: async (paths: string[]) => {
          state.log.push(`remove ${bucket}/${paths.join(",")}`);
          return { data: [], error: state.removeError };
        },
      }),
    },
  };
  return { state, client };
});
vi.mock("../trackAccess", () => access);
vi.mock("../native", () => native);
vi.mock("../backend", () => ({ getBackendClient: () => db.client }));

const { disableWebPlayback, enableWebPlayback, webCopyContentType, webCopyExtension } = await import("./grantSync");

const userId = "0b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3";
const trackId = "d4e5f607-1829-4a3b-9c4d-5e6f708192a3";
const encryption = { fileId: "f", keyId: "k", wrappedFileKey: "w", chunkSize: 65536, plaintextSize: 10, grant: null };
const source = { kind: "remote", url: "http://127.0.0.1/signed" };

function owned(track: Record<string, unknown> = {}) {
  access.webCopySource.mockResolvedValue({
    userId,
    track: { id: trackId, user_id: userId, storage_path: `${userId}/${trackId}.velm`, original_filename: "Song.mp3", format: "MP3", ...track },
    source,
    encryption,
  });
}

beforeEach(() => {
  vi.clearAllMocks();
  Object.assign(db.state, { row: { web_storage_path: null }, session: { access_token: "token-1" }, updateError: null, removeError: null, readError: null, log: [] });
  native.invokeNative.mockResolvedValue(null);
  owned();
});

describe("the web copy's extension and media type", () => {
  it.each([
    ["a name ending in an extension", { original_filename: "Take.Two.FLAC", format: "MP3" }, "flac", "audio/flac"],
    ["a name ending in a dot, with a FLAC format", { original_filename: "Song.", format: "FLAC" }, "flac", "audio/flac"],
    ["no name and an MPEG format", { original_filename: null, format: "MPEG" }, "mp3", "audio/mpeg"],
    ["an MPEG-4 format, which keeps its hyphen", { original_filename: "no extension", format: "MPEG-4" }, "mp3", "audio/mpeg"],
    ["a WAVE format", { original_filename: null, format: "WAVE" }, "wave", "audio/wav"],
    ["an unknown extension", { original_filename: "a.xyz", format: null }, "xyz", "application/octet-stream"],
    ["nothing at all", { original_filename: null, format: null }, "mp3", "audio/mpeg"],
  ])("%s", (_, track, extension, type) => {
    expect(webCopyExtension(track)).toBe(extension);
    expect(webCopyContentType(extension)).toBe(type);
  });
});

describe("enableWebPlayback", () => {
  it("uploads the plaintext copy and records it on the row", async () => {
    owned({ original_filename: "Live.FLAC" });
    await enableWebPlayback(trackId);
    expect(native.invokeNative).toHaveBeenCalledWith("web_copy_upload", {
      args: expect.objectContaining({
        userId,
        trackId,
        source,
        encryption,
        path: `${userId}/web/${trackId}.flac`,
        contentType: "audio/flac",
        accessToken: "token-1",
      }),
    });
    expect(db.state.row.web_storage_path).toBe(`${userId}/web/${trackId}.flac`);
    expect(access.forgetTrackRecord).toHaveBeenCalledWith(trackId);
  });

  it("does nothing for a track that has a copy already", async () => {
    owned({ web_storage_path: `${userId}/web/${trackId}.mp3` });
    await enableWebPlayback(trackId);
    expect(native.invokeNative).not.toHaveBeenCalled();
  });

  it.each([
    ["no session", () => (db.state.session = null), "Sign in first."],
    ["a refused copy", () => native.invokeNative.mockRejectedValue(new Error("Invalid web copy path")), "Invalid web copy path"],
  ])("fails with %s and writes nothing", async (_, arrange, message) => {
    arrange();
    await expect(enableWebPlayback(trackId)).rejects.toThrow(message);
    expect(db.state.log).toEqual([]);
  });

  it("removes the uploaded copy when the row cannot record it", async () => {
    db.state.updateError = { message: "permission denied" };
    await expect(enableWebPlayback(trackId)).rejects.toThrow("permission denied");
    expect(db.state.log.at(-1)).toBe(`remove tracks/${userId}/web/${trackId}.mp3`);
  });
});

describe("disableWebPlayback", () => {
  const path = `${userId}/web/${trackId}.mp3`;

  it("removes the copy, then clears the row", async () => {
    db.state.row.web_storage_path = path;
    await disableWebPlayback(trackId);
    expect(db.state.log).toEqual([`remove tracks/${path}`, `update {"web_storage_path":null,"web_enabled_at":null}`]);
    expect(access.forgetTrackRecord).toHaveBeenCalledWith(trackId);
  });

  it("reports a failed removal and keeps the row pointing at the copy, so that it can be tried again", async () => {
    db.state.row.web_storage_path = path;
    db.state.removeError = { message: "Object removal failed" };
    await expect(disableWebPlayback(trackId)).rejects.toThrow("Object removal failed");
    expect(db.state.row.web_storage_path).toBe(path);
    db.state.removeError = null;
    await disableWebPlayback(trackId);
    expect(db.state.row.web_storage_path).toBeNull();
  });

  it("does nothing without a copy, and passes a failed read on", async () => {
    await disableWebPlayback(trackId);
    expect(db.state.log).toEqual([]);
    db.state.readError = { message: "JSON object requested, multiple (or no) rows returned" };
    await expect(disableWebPlayback(trackId)).rejects.toThrow("multiple (or no) rows");
  });
});
