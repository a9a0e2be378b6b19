import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeNative, fakeTrackBackend } from "@/testing/fakeServices";

const { backend, native } = vi.hoisted(() => ({ backend: {} as ReturnType<typeof fakeTrackBackend>, native: {} as ReturnType<typeof fakeNative> }));
vi.mock("@/lib/backend", () => ({ getBackendClient: () => backend.client }));
vi.mock("@/lib/native", () => ({ invokeNative: (c: string, a?: Record<string, unknown>) => native.invoke(c, a) }));

Object.assign(backend, fakeTrackBackend());
Object.assign(native, fakeNative());

type Access = typeof import("./trackAccess");

const me = "11111111-1111-4111-8111-111111111111";
const owner = "22222222-2222-4222-8222-222222222222";
const trackId = "33333333-3333-4333-8333-333333333333";
const fileId = "44444444-4444-4444-8444-444444444444";
const stream = "http://127.0.0.1:4000/s/token";

const encryptedRow = (userId: string, extra: Record<string, unknown> = {}) => ({
  id: trackId,
  user_id: userId,
  title: "Tone",
  artist: null,
  format: "wav",
  storage_path: `${userId}/${trackId}.velm`,
  encryption_version: 1,
  key_id: "key-1",
  file_id: fileId,
  wrapped_file_key: "wrapped",
  chunk_size: 65536,
  plaintext_size: 1000,
  web_storage_path: null,
  ...extra,
});
const plainRow = { id: trackId, user_id: me, title: "Plain", artist: null, format: "MP3", storage_path: `${me}/${trackId}.mp3`, encryption_version: null };
const grantRow = { track_id: trackId, file_id: fileId, recipient_key_id: "rk-1", wrapped_key: "envelope", recipient_user_id: me };
const grantInfo = { wrappedKey: "envelope", recipientKeyId: "rk-1" };
const encryptionOf = (grant: unknown) => ({ fileId, keyId: "key-1", wrappedFileKey: "wrapped", chunkSize: 65536, plaintextSize: 1000, grant });

async function load(): Promise<Access> {
  vi.resetModules();
  return import("./trackAccess");
}

let notices: string[] = [];
let changes = 0;
window.addEventListener("velmor:notice", (e) => notices.push((e as CustomEvent).detail));
window.addEventListener("velmor:downloads-changed", () => changes++);
beforeEach(() => {
  backend.reset();
  native.reset();
  localStorage.clear();
  notices = [];
  changes = 0;
});

interface Situation {
  name: string;
  signedIn?: boolean;
  synced?: "opens" | "moved";
  offline?: Record<string, unknown>;
  localOpen?: "fails";
  tracks?: Record<string, unknown>[] | "down";
  accessible?: Record<string, unknown>[];
  grants?: Record<string, unknown>[] | "down";
  grantCopy?: Record<string, unknown>;
  signing?: "down";
  url: string | null;
  notice?: string;
  opened?: Record<string, unknown>;
  signed?: { path: string; seconds: number }[];
  grantsRead?: false;
}

const situations: Situation[] = [
  { name: "not signed in", signedIn: false, tracks: [plainRow], url: null, signed: [] },
  { name: "synced original", synced: "opens", url: stream, opened: { format: null, source: { kind: "synced" }, encryption: null } },
  {
    name: "moved original falls through to the offline copy, silently",
    synced: "moved",
    offline: { trackId, file: `${trackId}.mp3`, track: plainRow, grant: null },
    url: stream,
    opened: { format: "MP3", source: { kind: "local", file: `${trackId}.mp3` }, encryption: null },
  },
  {
    name: "own encrypted offline copy",
    offline: { trackId, file: `${trackId}.velm`, track: encryptedRow(me), grant: null },
    url: stream,
    opened: { format: "wav", source: { kind: "local", file: `${trackId}.velm` }, encryption: encryptionOf(null) },
    grantsRead: false,
  },
  {
    name: "shared offline copy without its grant takes the local grant copy",
    offline: { trackId, file: `${trackId}.velm`, track: encryptedRow(owner), grant: null },
    grantCopy: { [trackId]: grantRow },
    url: stream,
    opened: { source: { kind: "local", file: `${trackId}.velm` }, encryption: encryptionOf(grantInfo) },
  },
  {
    name: "shared offline copy with no grant anywhere opens with none",
    offline: { trackId, file: `${trackId}.velm`, track: encryptedRow(owner), grant: null },
    url: stream,
    opened: { encryption: encryptionOf(null) },
  },
  {
    name: "a failing offline open is final",
    offline: { trackId, file: `${trackId}.velm`, track: encryptedRow(me), grant: null },
    localOpen: "fails",
    tracks: [encryptedRow(me)],
    url: null,
    notice: "This encrypted file is damaged or in an unknown format.",
    signed: [],
  },
  { name: "plain backend track plays from a signed URL", tracks: [plainRow], url: `https://store.test/tracks/${plainRow.storage_path}?expires=3600` },
  {
    name: "own encrypted backend track streams without reading grants",
    tracks: [encryptedRow(me)],
    url: stream,
    opened: { source: { kind: "remote", url: `https://store.test/tracks/${me}/${trackId}.velm?expires=21600` }, encryption: encryptionOf(null) },
    signed: [{ path: `${me}/${trackId}.velm`, seconds: 21600 }],
    grantsRead: false,
  },
  {
    name: "shared track found through the procedure plays with its grant",
    tracks: [],
    accessible: [encryptedRow(owner)],
    grants: [grantRow],
    url: stream,
    opened: { encryption: encryptionOf(grantInfo) },
  },
  {
    name: "shared track with the backend's grants unreachable uses the copy",
    tracks: [encryptedRow(owner)],
    grants: "down",
    grantCopy: { [trackId]: grantRow },
    url: stream,
    opened: { encryption: encryptionOf(grantInfo) },
  },
  {
    name: "shared track without a grant",
    tracks: [encryptedRow(owner)],
    grants: [],
    url: null,
    notice: "The owner hasn't unlocked this track for you yet. It will play once they next open Velmor.",
  },
  {
    name: "shared track changed since its grant",
    tracks: [encryptedRow(owner)],
    grants: [{ ...grantRow, file_id: "other" }],
    url: null,
    notice: "This track changed since it was shared. It will play once the owner next opens Velmor.",
  },
  { name: "encrypted row without its key id", tracks: [encryptedRow(me, { key_id: null })], url: null, notice: "Couldn't load this track's encryption details." },
  { name: "no row anywhere", tracks: "down", url: null, notice: "Couldn't load this track. Check your connection." },
  { name: "no signed URL", tracks: [plainRow], signing: "down", url: null, notice: "Couldn't reach Velmor. Check your connection." },
];

describe("openForPlayback", () => {
  it.each(situations)("$name", async (s) => {
    backend.state.userId = s.signedIn === false ? null : me;
    backend.state.tables = { tracks: s.tracks ?? [], track_key_grants: s.grants ?? [] };
    backend.state.procedures.get_accessible_tracks = () => s.accessible ?? [];
    if (s.signing) backend.state.signing = s.signing;
    if (s.grantCopy) localStorage.setItem(`velmor-key-grants-${me}`, JSON.stringify(s.grantCopy));
    native.handlers.downloads_list = () => (s.offline ? [s.offline] : []);
    native.handlers.folder_sync_local_files = () => (s.synced ? [{ trackId, size: 1 }] : []);
    native.handlers.playback_open = ({ args }) => {
      const source = (args as { source: { kind: string } }).source.kind;
      if (source === "synced" && s.synced === "moved") throw new Error("This track's original file has moved or changed.");
      if (source === "local" && s.localOpen) throw new Error("This encrypted file is damaged or in an unknown format.");
      return stream;
    };
    const access = await load();
    await access.refreshDownloads();
    await access.refreshSyncedTracks();
    const changesBefore = changes;

    expect(await access.openForPlayback(trackId)).toBe(s.url);
    expect(notices).toEqual(s.notice ? [s.notice] : []);
    const opens = native.calls("playback_open");
    if (s.opened) expect(opens.at(-1)).toEqual({ args: expect.objectContaining({ userId: me, trackId, ...s.opened }) });
    if (s.url?.startsWith("https:")) expect(opens).toEqual([]);
    if (s.signed) expect(backend.state.signedPaths).toEqual(s.signed);
    if (s.grantsRead === false) expect(backend.client.from).not.toHaveBeenCalledWith("track_key_grants");
    if (s.synced === "moved") {
      expect(access.isSyncedTrack(trackId)).toBe(false);
      expect(changes).toBe(changesBefore + 1);
    }
  });
});

describe("the local grant copy", () => {
  it("mirrors the backend's last answer and serves while it is unreachable", async () => {
    backend.state.userId = me;
    const access = await load();
    const track = { id: trackId };
    backend.state.tables.track_key_grants = [grantRow];
    expect(await access.fetchKeyGrant(track, me)).toEqual(grantRow);
    backend.state.tables.track_key_grants = "down";
    expect(await access.fetchKeyGrant(track, me)).toEqual(grantRow);
    // Withdrawn in the backend: gone from the copy at the next successful read.
    backend.state.tables.track_key_grants = [];
    expect(await access.fetchKeyGrant(track, me)).toBeNull();
    backend.state.tables.track_key_grants = "down";
    expect(await access.fetchKeyGrant(track, me)).toBeNull();
    // An unreadable copy counts as empty, and another user's copy is not this user's.
    localStorage.setItem(`velmor-key-grants-${me}`, "{not json");
    expect(await access.fetchKeyGrant(track, me)).toBeNull();
    localStorage.setItem(`velmor-key-grants-${owner}`, JSON.stringify({ [trackId]: grantRow }));
    expect(await access.fetchKeyGrant(track, me)).toBeNull();
  });
});

describe("the track-row cache", () => {
  it("keeps found rows, asks again after a miss, and forgets at a sign-in or sign-out", async () => {
    backend.state.userId = me;
    const access = await load();
    expect(await access.getTrackRecord(trackId)).toBeNull();
    backend.state.tables.tracks = [plainRow];
    expect(await access.getTrackRecord(trackId)).toEqual(plainRow);
    backend.state.tables.tracks = [{ ...plainRow, title: "Renamed" }];
    expect((await access.getTrackRecord(trackId))?.title).toBe("Plain");
    expect((await access.getTrackRecord(trackId, true))?.title).toBe("Renamed");
    backend.state.tables.tracks = [{ ...plainRow, title: "Again" }];
    backend.emit("SIGNED_OUT");
    expect((await access.getTrackRecord(trackId))?.title).toBe("Again");
  });
});

describe("offline downloads", () => {
  it.each([
    ["MP3 in capitals", `${me}/${trackId}.MP3`, null, `${trackId}.mp3`],
    ["no dot", "abc-12", null, `${trackId}.abc12`],
    ["trailing dot", `${me}/${trackId}.`, null, `${trackId}.audio`],
    ["encrypted", `${me}/${trackId}.velm`, 1, `${trackId}.velm`],
  ])("names the file of a %s storage path", async (_name, storage_path, encryption_version, file) => {
    backend.state.userId = me;
    backend.state.tables.tracks = [{ ...encryptedRow(me), storage_path, encryption_version }];
    native.handlers.downloads_list = () => [];
    native.handlers.download_track = ({ args }) => ({ trackId, file: (args as { file: string }).file, size: 1, downloadedAt: 1, track: null, grant: null });
    const access = await load();
    expect(await access.downloadForOffline(trackId)).toBeNull();
    expect(native.calls("download_track")[0]).toEqual({ args: expect.objectContaining({ userId: me, trackId, file, grant: null }) });
    expect(backend.state.signedPaths).toEqual([{ path: storage_path, seconds: 3600 }]);
    expect(access.isOnThisComputer(trackId)).toBe(true);
  });

  it("reloads the list for a newly signed-in user before downloading, and reports failures as text", async () => {
    native.handlers.downloads_list = ({ userId }) => (userId === me ? [] : [{ trackId, file: "x.mp3", size: 1, downloadedAt: 1, track: plainRow, grant: null }]);
    backend.state.userId = owner;
    const access = await load();
    await access.refreshDownloads();
    expect(access.isOnThisComputer(trackId)).toBe(true);
    backend.state.userId = me;
    backend.state.tables.tracks = [encryptedRow(owner)];
    expect(await access.downloadForOffline(trackId)).toBe(
      "The owner hasn't unlocked this track for you yet. It will play once they next open Velmor.",
    );
    expect(native.calls("downloads_list").at(-1)).toEqual({ userId: me });
    expect(access.isOnThisComputer(trackId)).toBe(false);
    backend.state.userId = null;
    expect(await access.downloadForOffline(trackId)).toBe("Sign in first.");
  });

  it("drops a removed download even when the command fails", async () => {
    backend.state.userId = me;
    native.handlers.downloads_list = () => [{ trackId, file: "x.mp3", size: 1, downloadedAt: 1, track: plainRow, grant: null }];
    native.handlers.download_remove = () => {
      throw new Error("Invalid id");
    };
    const access = await load();
    await access.refreshDownloads();
    await access.removeDownload(trackId);
    expect(access.isOnThisComputer(trackId)).toBe(false);
  });
});

describe("webCopySource", () => {
  it.each([
    ["another user's downloaded track", encryptedRow(owner), true, "Only the track's owner can change web playback."],
    ["a plain track", plainRow, false, "This track isn't encrypted — it already plays on the web."],
    ["no row", null, false, "Couldn't load this track. Check your connection."],
  ])("refuses %s", async (_name, row, downloaded, text) => {
    backend.state.userId = me;
    backend.state.tables.tracks = row ? [row] : [];
    native.handlers.downloads_list = () => (downloaded ? [{ trackId, file: `${trackId}.velm`, size: 1, downloadedAt: 1, track: row, grant: null }] : []);
    const access = await load();
    await access.refreshDownloads();
    await expect(access.webCopySource(trackId)).rejects.toThrow(text);
  });

  it("reads the row anew and prefers the offline copy as its source", async () => {
    backend.state.userId = me;
    backend.state.tables.tracks = [encryptedRow(me)];
    native.handlers.downloads_list = () => [];
    const access = await load();
    await access.getTrackRecord(trackId);
    backend.state.tables.tracks = [encryptedRow(me, { wrapped_file_key: "rewrapped" })];
    const remote = await access.webCopySource(trackId);
    expect(remote.source).toEqual({ kind: "remote", url: `https://store.test/tracks/${me}/${trackId}.velm?expires=21600` });
    expect(remote.encryption).toEqual({ ...encryptionOf(null), wrappedFileKey: "rewrapped" });
    native.handlers.downloads_list = () => [{ trackId, file: `${trackId}.velm`, size: 1, downloadedAt: 1, track: encryptedRow(me), grant: null }];
    await access.refreshDownloads();
    expect((await access.webCopySource(trackId)).source).toEqual({ kind: "local", file: `${trackId}.velm` });
  });
});
