import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const native = vi.hoisted(() => ({ invokeNative: vi.fn() }));
const shell = vi.hoisted(() => {
  const handlers = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  return {
    handlers,
    listen: vi.fn(async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return () => handlers.get(event)!.delete(handler);
    }),
  };
});
const pipeline = vi.hoisted(() => ({
  uploadTrack: vi.fn(),
  readTrackMetadata: vi.fn(async () => ({ meta: { title: "T", artist: "", album: "", year: "" }, info: {}, coverFile: null, coverPreview: null })),
  duplicateTrackMessage: "This track is already in your library.",
  plainConsentNeeded: vi.fn(async (_userId: string) => false),
  choosePlainUploads: vi.fn(),
  PlainUploadRefused: class PlainUploadRefused extends Error {},
}));
vi.mock("../native", () => native);
vi.mock("../shell/event", () => ({ listen: shell.listen }));
vi.mock("../upload/pipeline", () => pipeline);

const sync = await import("./client");

const userId = "user-a";
const file = (name: string, size = 10) => ({ path: `/music/${name}`, name, size });

function emit(event: string, payload: unknown) {
  for (const handler of [...(shell.handlers.get(event) ?? [])]) handler({ event, payload });
}

// The command calls made, by name, with their arguments.
const calls = (command: string) => native.invokeNative.mock.calls.filter(([c]) => c === command).map(([, args]) => args);

async function settled() {
  await vi.waitFor(() => expect(sync.folderSyncStatus().current).toBeNull());
  await new Promise((r) => setTimeout(r, 0));
}

let windowEvents: string[] = [];
const record = (e: Event) => windowEvents.push(e.type);

beforeEach(async () => {
  native.invokeNative.mockReset();
  native.invokeNative.mockImplementation(async (command: string) => (command === "folder_sync_read" ? new ArrayBuffer(4) : null));
  pipeline.uploadTrack.mockReset();
  pipeline.uploadTrack.mockImplementation(async ({ file }: { file: File }) => ({ trackId: `track-of-${file.name}`, stored: {} }));
  pipeline.plainConsentNeeded.mockReset().mockResolvedValue(false);
  pipeline.choosePlainUploads.mockReset();
  await sync.stopFolderSync();
  native.invokeNative.mockClear();
  windowEvents = [];
  window.addEventListener("velmor:refresh", record);
  window.addEventListener("velmor:synced-files-changed", record);
});

afterEach(() => {
  window.removeEventListener("velmor:refresh", record);
  window.removeEventListener("velmor:synced-files-changed", record);
});

describe("starting and stopping", () => {
  it("starts once per user, and raises the synced-files event", async () => {
    await sync.startFolderSync(userId);
    await sync.startFolderSync(userId);
    expect(calls("folder_sync_start")).toEqual([{ userId }]);
    expect(calls("folder_sync_stop")).toHaveLength(0);
    expect(windowEvents).toEqual(["velmor:synced-files-changed"]);
    expect(sync.folderSyncUser()).toBe(userId);
  });

  it("tries a failed start again on the next start", async () => {
    native.invokeNative.mockImplementation(async (command: string) => {
      if (command === "folder_sync_start") throw new Error("Invalid user");
      return null;
    });
    await expect(sync.startFolderSync(userId)).rejects.toThrow("Invalid user");
    expect(sync.folderSyncUser()).toBeNull();
    expect(shell.handlers.get("folder-sync://file")?.size ?? 0).toBe(0);
    await expect(sync.startFolderSync(userId)).rejects.toThrow("Invalid user");
    expect(calls("folder_sync_start")).toHaveLength(2);
  });

  it("ignores the events of the previous user after a switch", async () => {
    await sync.startFolderSync(userId);
    const [staleHandler] = shell.handlers.get("folder-sync://file")!;
    await sync.startFolderSync("user-b");
    staleHandler({ event: "folder-sync://file", payload: file("old.mp3") });
    await new Promise((r) => setTimeout(r, 0));
    expect(sync.folderSyncStatus().queued).toBe(0);
    expect(pipeline.uploadTrack).not.toHaveBeenCalled();
    expect(shell.handlers.get("folder-sync://file")!.size).toBe(1);
  });
});

describe("the upload queue", () => {
  beforeEach(async () => {
    await sync.startFolderSync(userId);
    windowEvents = [];
  });

  it("uploads announced files one at a time and reports each outcome", async () => {
    pipeline.uploadTrack.mockImplementation(async ({ file }: { file: File }) => {
      if (file.name === "b.flac") throw new Error("Upload failed (500). boom");
      return { trackId: `track-of-${file.name}`, stored: {} };
    });
    for (const name of ["a.mp3", "b.flac", "C.MP3"]) emit("folder-sync://file", file(name));
    await settled();
    expect(calls("folder_sync_done")).toEqual([
      { userId, path: "/music/a.mp3", size: 10, trackId: "track-of-a.mp3" },
      { userId, path: "/music/b.flac", size: 10, trackId: null },
      { userId, path: "/music/C.MP3", size: 10, trackId: "track-of-C.MP3" },
    ]);
    expect(sync.folderSyncStatus()).toMatchObject({ added: 2, error: "Couldn't sync b.flac: Upload failed (500). boom", queued: 0 });
    expect(windowEvents).toEqual(["velmor:synced-files-changed", "velmor:synced-files-changed", "velmor:refresh"]);
    const types = pipeline.uploadTrack.mock.calls.map(([input]) => (input as { file: File }).file.type);
    expect(types).toEqual(["audio/mpeg", "audio/flac", "audio/mpeg"]);
  });

  it("takes a file announced again while it waits or goes up only once", async () => {
    let finish = () => {};
    pipeline.uploadTrack.mockImplementationOnce(
      ({ file }: { file: File }) => new Promise((resolve) => (finish = () => resolve({ trackId: `track-of-${file.name}`, stored: {} }))),
    );
    emit("folder-sync://file", file("a.mp3"));
    emit("folder-sync://file", file("b.mp3"));
    await vi.waitFor(() => expect(pipeline.uploadTrack).toHaveBeenCalledTimes(1));
    emit("folder-sync://file", file("a.mp3"));
    emit("folder-sync://file", file("b.mp3"));
    expect(sync.folderSyncStatus().queued).toBe(1);
    finish();
    await settled();
    expect(calls("folder_sync_done").map((c) => (c as { path: string }).path)).toEqual(["/music/a.mp3", "/music/b.mp3"]);
  });

  it.each([
    ["a duplicate", "This track is already in your library."],
    ["a file skipped meanwhile", "Not a synced file"],
  ])("keeps %s silent and unrecorded", async (_, message) => {
    pipeline.uploadTrack.mockRejectedValue(new Error(message));
    emit("folder-sync://file", file("a.mp3"));
    await settled();
    expect(sync.folderSyncStatus()).toMatchObject({ added: 0, error: null });
    expect(calls("folder_sync_done")).toEqual([{ userId, path: "/music/a.mp3", size: 10, trackId: null }]);
    expect(windowEvents).toEqual([]);
  });

  it("never reads a file over 500 MB, and uploads one of exactly 500 MB", async () => {
    emit("folder-sync://file", file("huge.wav", 524_288_001));
    emit("folder-sync://file", file("edge.wav", 524_288_000));
    await settled();
    expect(calls("folder_sync_read")).toEqual([{ path: "/music/edge.wav" }]);
    expect(sync.folderSyncStatus()).toMatchObject({ added: 1, error: "Couldn't sync huge.wav: over 500 MB" });
    expect(calls("folder_sync_done")[0]).toEqual({ userId, path: "/music/huge.wav", size: 524_288_001, trackId: null });
  });

  it("finishes the current file and skips the rest when cancelled mid-run", async () => {
    let release!: () => void;
    pipeline.uploadTrack.mockImplementationOnce(
      ({ file }: { file: File }) => new Promise((resolve) => (release = () => resolve({ trackId: `track-of-${file.name}`, stored: {} }))),
    );
    for (const name of ["a.mp3", "b.mp3", "c.mp3"]) emit("folder-sync://file", file(name));
    await vi.waitFor(() => expect(pipeline.uploadTrack).toHaveBeenCalledTimes(1));
    await sync.cancelFolderSync();
    expect(calls("folder_sync_skip")).toEqual([{ userId, current: "/music/a.mp3" }]);
    expect(sync.folderSyncStatus()).toMatchObject({ current: "a.mp3", queued: 0, cancelling: true });
    release();
    await settled();
    expect(pipeline.uploadTrack).toHaveBeenCalledTimes(1);
    expect(calls("folder_sync_done")).toEqual([{ userId, path: "/music/a.mp3", size: 10, trackId: "track-of-a.mp3" }]);
    expect(sync.folderSyncStatus()).toMatchObject({ added: 1, cancelling: false });
  });

  it("cancelling while idle skips what waits natively, with no current file", async () => {
    await sync.cancelFolderSync();
    expect(calls("folder_sync_skip")).toEqual([{ userId, current: null }]);
    expect(sync.folderSyncStatus().cancelling).toBe(false);
  });

  it.each([
    [true, "folder_sync_approve", { userId }],
    [false, "folder_sync_skip", { userId, current: null }],
  ])("answers the confirm question (upload %s)", async (approve, command, args) => {
    emit("folder-sync://confirm", { count: 6, bytes: 6_000_000 });
    expect(sync.folderSyncStatus().confirm).toEqual({ count: 6, bytes: 6_000_000 });
    await sync.answerFolderSyncConfirm(approve);
    expect(sync.folderSyncStatus().confirm).toBeNull();
    expect(calls(command)).toEqual([args]);
  });

  describe("files that would be stored unencrypted without the user's yes", () => {
    async function held(names: string[]) {
      pipeline.plainConsentNeeded.mockResolvedValue(true);
      for (const name of names) emit("folder-sync://file", file(name));
      await vi.waitFor(() => expect(sync.folderSyncStatus().held).toBe(names.length));
      await settled();
    }

    it("are kept back unread and unreported, and more join them", async () => {
      await held(["a.mp3", "b.mp3"]);
      emit("folder-sync://file", file("c.mp3"));
      await vi.waitFor(() => expect(sync.folderSyncStatus().held).toBe(3));
      await settled();
      expect(calls("folder_sync_read")).toEqual([]);
      expect(calls("folder_sync_done")).toEqual([]);
      expect(pipeline.uploadTrack).not.toHaveBeenCalled();
      expect(sync.folderSyncStatus()).toMatchObject({ error: null, added: 0 });
    });

    it("go up once the user says yes, which is remembered for this account", async () => {
      await held(["a.mp3", "b.mp3"]);
      pipeline.choosePlainUploads.mockImplementation(() => pipeline.plainConsentNeeded.mockResolvedValue(false));
      sync.uploadHeldUnencrypted();
      expect(pipeline.choosePlainUploads).toHaveBeenCalledWith(userId, true);
      await vi.waitFor(() => expect(calls("folder_sync_done")).toHaveLength(2));
      expect(calls("folder_sync_done").map((d) => (d as { trackId: string }).trackId)).toEqual(["track-of-a.mp3", "track-of-b.mp3"]);
      expect(sync.folderSyncStatus()).toMatchObject({ held: 0, added: 2 });
    });

    it("go up, encrypted, when the session starts again after keys were set up", async () => {
      await held(["a.mp3"]);
      pipeline.plainConsentNeeded.mockResolvedValue(false);
      await sync.startFolderSync(userId);
      await vi.waitFor(() => expect(calls("folder_sync_done")).toEqual([{ userId, path: "/music/a.mp3", size: 10, trackId: "track-of-a.mp3" }]));
      expect(pipeline.choosePlainUploads).not.toHaveBeenCalled();
      expect(calls("folder_sync_start")).toHaveLength(1);
    });
  });

  it("drops the confirm question when files arrive", async () => {
    emit("folder-sync://confirm", { count: 6, bytes: 1 });
    emit("folder-sync://file", file("a.mp3"));
    expect(sync.folderSyncStatus().confirm).toBeNull();
    await settled();
  });
});

describe("media types of synced files", () => {
  it.each([
    ["a.MP3", "audio/mpeg"],
    ["a.m4a", "audio/mp4"],
    ["a.Wav", "audio/wav"],
    ["a.flac", "audio/flac"],
    ["a.aac", "audio/aac"],
    ["a.aif", "audio/aiff"],
    ["a.AIFF", "audio/aiff"],
    ["a.ogg", ""],
    ["mp3", "audio/mpeg"],
    ["a.constructor", ""],
  ])("%s is %j", (name, type) => {
    expect(sync.syncedFileType(name)).toBe(type);
  });
});

describe("the wrappers", () => {
  it("raises the synced-files event only after a successful forget", async () => {
    await sync.forgetSyncedFiles(userId, ["/music/a.mp3"]);
    expect(calls("folder_sync_forget")).toEqual([{ userId, paths: ["/music/a.mp3"] }]);
    expect(windowEvents).toEqual(["velmor:synced-files-changed"]);
    native.invokeNative.mockRejectedValueOnce(new Error("Folder sync isn't running for this account"));
    await expect(sync.forgetSyncedFiles(userId, [])).rejects.toThrow("Folder sync isn't running for this account");
    expect(windowEvents).toHaveLength(1);
  });
});
