import { beforeEach, describe, expect, it, vi } from "vitest";

// The native side's folder of entries, per user.
const disk = new Map<string, string>();
const slot = (userId: string, key: string) => `${userId}/${key}`;

vi.mock("../native", () => ({
  invokeNative: vi.fn(async (name: string, args: { userId: string | null; key?: string }) => {
    if (name === "library_cache_read") {
      const text = disk.get(slot(args.userId!, args.key!));
      return text === undefined ? null : new TextEncoder().encode(text).buffer;
    }
    if (name === "library_cache_remove") disk.delete(slot(args.userId!, args.key!));
    if (name === "library_cache_clear") for (const k of [...disk.keys()]) if (args.userId === null || k.startsWith(`${args.userId}/`)) disk.delete(k);
    return null;
  }),
  writeLibraryCopy: vi.fn(async (userId: string, key: string, bytes: Uint8Array) => {
    disk.set(slot(userId, key), new TextDecoder().decode(bytes));
    return null;
  }),
}));

const { clearKept, copyKeyOf, keep, keptUsername, readAheadOf, readKept, rememberForgets, settled } = await import("./localCopy");
const { invokeNative, writeLibraryCopy } = await import("../native");
const { forgetsOf } = await import("./writes");

const playlistId = "8c7d6b3a-1f2e-4d5c-9b8a-7f6e5d4c3b2a";
const track = (id: string) => ({ id, title: `Track ${id}`, artist: null });

beforeEach(async () => {
  await clearKept();
  disk.clear();
});

describe("what the local copy keeps", () => {
  it.each([
    ["tracks", [], "tracks"],
    ["shared", [], "shared"],
    ["playlists", [], "playlists"],
    ["home", [], "home"],
    ["profile", [], "profile"],
    ["playlist", [playlistId.toUpperCase()], `playlist-${playlistId}`],
    // A path-like id never names a file of its own.
    ["playlist", ["../../keys"], null],
    ["playlist", [], null],
    ["analytics", [], null],
    ["settings", [], null],
    ["user", ["someone"], null],
    ["tracks", ["filtered"], null],
  ] as const)("%s %j: %s", (name, deps, key) => expect(copyKeyOf(name, deps)).toBe(key));
});

describe("the kept answers", () => {
  it("answers what was kept for the user who read it, and nothing to another user", async () => {
    keep("u1", "tracks", [track("a")], 1_000);
    await settled();
    expect(await readKept("u1", "tracks")).toEqual({ data: [track("a")], at: 1_000 });
    expect(await readKept("u2", "tracks")).toBeNull();
  });

  it("keeps only the newest of answers written in quick succession", async () => {
    keep("u1", "home", { n: 1 }, 1);
    keep("u1", "home", { n: 2 }, 2);
    keep("u1", "home", { n: 3 }, 3);
    await settled();
    expect(await readKept("u1", "home")).toEqual({ data: { n: 3 }, at: 3 });
  });

  it("a long list comes back whole, its first rows first, and a shorter one after it leaves no old rows", async () => {
    // Texts that repeat (the artist) and ones that are all distinct (ids, titles), as the reader
    // holds them once.
    const rows = Array.from({ length: 20_500 }, (_, i) => ({ ...track(String(i)), artist: i % 3 ? `Artist ${i % 7}` : null }));
    keep("u1", "tracks", rows, 5);
    await settled();
    const first = vi.fn();
    const kept = await readKept<typeof rows>("u1", "tracks", first);
    expect(kept?.data).toEqual(rows);
    expect(first).toHaveBeenCalledWith(rows.slice(0, 100), rows.length);

    keep("u1", "tracks", rows.slice(0, 300), 6);
    await settled();
    expect((await readKept<typeof rows>("u1", "tracks"))?.data).toHaveLength(300);
    expect([...disk.keys()].filter((k) => k.startsWith("u1/tracks-p"))).toHaveLength(2);
  });

  it("a list an earlier build kept with more columns opens, and the next write of the narrower rows replaces it whole", async () => {
    // As earlier builds wrote the own tracks: the owner, visibility and counts beside each row.
    const wider = ["id", "user_id", "title", "artist", "is_public", "view_count", "download_count", "created_at"];
    const values = (i: number) => [`t${i}`, "u1", `Track ${i}`, null, false, 0, 0, `2026-01-01T00:00:${String(i % 60).padStart(2, "0")}Z`];
    const all = Array.from({ length: 300 }, (_, i) => values(i));
    disk.set("u1/tracks", JSON.stringify({ v: 1, at: 5, parts: 2, total: 300, columns: wider }));
    disk.set("u1/tracks-p0", JSON.stringify({ v: 1, at: 5, rows: all.slice(0, 100) }));
    disk.set("u1/tracks-p1", JSON.stringify({ v: 1, at: 5, rows: all.slice(100) }));
    const first = vi.fn();
    const kept = await readKept<Record<string, unknown>[]>("u1", "tracks", first);
    expect(kept?.data).toHaveLength(300);
    expect(kept?.data[299]).toEqual(Object.fromEntries(wider.map((c, i) => [c, values(299)[i]])));
    expect(first).toHaveBeenCalledWith(expect.any(Array), 300);

    const narrower = Array.from({ length: 250 }, (_, i) => ({ id: `t${i}`, title: `Track ${i}`, artist: null, created_at: "2026-01-02T00:00:00Z" }));
    keep("u1", "tracks", narrower, 6);
    await settled();
    expect((await readKept("u1", "tracks"))?.data).toEqual(narrower);
  });

  it("drops a list whose parts are of another write than its head", async () => {
    keep("u1", "tracks", Array.from({ length: 400 }, (_, i) => track(String(i))), 5);
    await settled();
    disk.set("u1/tracks-p1", JSON.stringify({ v: 1, at: 4, rows: [] }));
    expect(await readKept("u1", "tracks")).toBeNull();
  });

  it.each(["not json", JSON.stringify({ v: 99, at: 1, data: [] }), JSON.stringify([1, 2])])("reads a damaged entry %j as none", async (text) => {
    disk.set("u1/home", text);
    expect(await readKept("u1", "home")).toBeNull();
  });

  it("a sign-out removes every user's copy, also a write still waiting", async () => {
    keep("u1", "tracks", [track("a")], 1);
    keep("u2", "home", { n: 1 }, 1);
    const cleared = clearKept();
    keep("u1", "playlists", [], 2);
    await cleared;
    await settled();
    expect(await readKept("u1", "tracks")).toBeNull();
    expect(await readKept("u2", "home")).toBeNull();
  });
});

describe("an answer of a long list as it is kept", () => {
  const rows = Array.from({ length: 5_300 }, (_, i) => ({ id: `t${i}`, title: `Track ${i}`, artist: i % 2 ? "Ana" : null, year: 2000 + (i % 20) }));
  const written = () => vi.mocked(writeLibraryCopy).mock.calls.map(([, key]) => key);
  // A new page load knows the lists only from the disk.
  const newPageLoad = async () => {
    const stored = new Map(disk);
    await clearKept();
    for (const [k, v] of stored) disk.set(k, v);
  };
  const changed = (change: (list: typeof rows) => void) => {
    const list = rows.map((row) => ({ ...row }));
    change(list);
    return list;
  };

  const whole = ["tracks-p0", "tracks-p1", "tracks-p2", "tracks"];
  // Either the head alone, renewed, or every part and the head.
  it.each([
    ["the same rows", ["tracks"], rows],
    ["the same rows as other objects", ["tracks"], rows.map((row) => ({ ...row }))],
    ["one row changed", whole, changed((list) => void (list[4_000]!.title = "Track 4000 (live)"))],
    ["one value null instead of text", whole, changed((list) => void (list[5_299]!.artist = null))],
    ["one row added", whole, [{ id: "new", title: "New", artist: null, year: 2024 }, ...rows]],
    ["one row removed", whole, rows.filter((row) => row.id !== "t2500")],
    ["two rows swapped", whole, changed((list) => void ([list[10], list[11]] = [list[11]!, list[10]!]))],
    ["the columns in another order", whole, rows.map(({ id, title, year, artist }) => ({ id, title, year, artist }))],
  ])("%s: written %j", async (_, only, answer) => {
    keep("u1", "tracks", rows, 5);
    await settled();
    vi.mocked(writeLibraryCopy).mockClear();
    keep("u1", "tracks", answer, 9);
    await settled();
    expect(written()).toEqual(only);
    expect(await readKept("u1", "tracks")).toEqual({ data: answer, at: 9 });
  });

  it("is compared with the list as a start read it, and an earlier build's list without a digest is written whole", async () => {
    keep("u1", "tracks", rows, 5);
    await settled();
    await newPageLoad();
    expect((await readKept("u1", "tracks"))?.at).toBe(5);
    vi.mocked(writeLibraryCopy).mockClear();
    keep("u1", "tracks", rows, 9);
    await settled();
    expect(written()).toEqual(["tracks"]);

    const head = JSON.parse(disk.get("u1/tracks")!);
    disk.set("u1/tracks", JSON.stringify({ v: 1, at: head.partsAt, parts: head.parts, total: head.total, columns: head.columns }));
    await newPageLoad();
    expect((await readKept("u1", "tracks"))?.data).toEqual(rows);
    vi.mocked(writeLibraryCopy).mockClear();
    keep("u1", "tracks", rows, 10);
    await settled();
    expect(written()).toHaveLength(4);
  });

  it("after a write that stopped part way, the same rows as before it are written again, also at the next start", async () => {
    keep("u1", "tracks", rows, 5);
    await settled();
    vi.mocked(writeLibraryCopy).mockImplementationOnce(async (userId, key, bytes) => {
      disk.set(slot(userId, key), new TextDecoder().decode(bytes));
      return null;
    }).mockRejectedValueOnce(new Error("disk full"));
    keep("u1", "tracks", [{ id: "new", title: "New", artist: null, year: 2024 }, ...rows], 6);
    await settled();
    // The first part is of the new list, the others and the head of the old one.
    const stopped = new Map(disk);
    vi.mocked(writeLibraryCopy).mockClear();
    keep("u1", "tracks", rows, 7);
    await settled();
    expect(written()).toEqual(whole);
    expect(await readKept("u1", "tracks")).toEqual({ data: rows, at: 7 });

    // And a start after it reads the head before the write that stopped.
    for (const [k, v] of stopped) disk.set(k, v);
    await newPageLoad();
    expect(await readKept("u1", "tracks")).toBeNull();
    vi.mocked(writeLibraryCopy).mockClear();
    keep("u1", "tracks", rows, 8);
    await settled();
    expect(written()).toEqual(whole);
  });

  it("after a sign-out while it was written, the same rows are written whole again", async () => {
    keep("u1", "tracks", rows, 5);
    await settled();
    const writeFile = vi.mocked(writeLibraryCopy).getMockImplementation()!;
    vi.mocked(writeLibraryCopy).mockImplementation(async (userId, key, bytes) => {
      if (key === "tracks-p1") void clearKept();
      return writeFile(userId, key, bytes);
    });
    const answer = [{ id: "new", title: "New", artist: null, year: 2024 }, ...rows];
    keep("u1", "tracks", answer, 6);
    await settled();
    vi.mocked(writeLibraryCopy).mockImplementation(writeFile);
    vi.mocked(writeLibraryCopy).mockClear();
    keep("u1", "tracks", answer, 7);
    await settled();
    expect(written()).toEqual(whole);
    expect(await readKept("u1", "tracks")).toEqual({ data: answer, at: 7 });
  });

  it("a start stops reading the kept list once told, and shows none of it", async () => {
    keep("u1", "tracks", rows, 5);
    await settled();
    vi.mocked(invokeNative).mockClear();
    let answered = false;
    const kept = readKept("u1", "tracks", () => (answered = true), () => answered);
    expect(await kept).toBeNull();
    const read = vi.mocked(invokeNative).mock.calls.filter(([name]) => name === "library_cache_read").map(([, args]) => (args as { key: string }).key);
    expect(read).not.toContain("tracks-p2");
  });
});

describe("the kept user name", () => {
  it.each([
    ["home's profile", [["home", { profile: { username: "ana" } }]], "ana"],
    ["the profile page's, when home has none", [["home", { profile: null }], ["profile", { username: "bo", display_name: null }]], "bo"],
    ["an empty name is none", [["home", { profile: { username: "" } }]], null],
    ["nothing kept", [], null],
  ] as const)("%s", async (_, entries, expected) => {
    for (const [key, data] of entries) keep("u1", key, data, 5);
    await settled();
    expect(await keptUsername("u1")).toBe(expected);
    expect(await keptUsername("u2")).toBeNull();
  });
});

describe("entries read ahead at a start", () => {
  const reads = () => vi.mocked(invokeNative).mock.calls.filter(([name]) => name === "library_cache_read").map(([, args]) => (args as { key: string }).key);
  beforeEach(() => vi.mocked(invokeNative).mockClear());

  it("answer the page's read without reading again, a long list's first part with them", async () => {
    const rows = Array.from({ length: 300 }, (_, i) => track(`t${i}`));
    keep("u1", "tracks", rows, 5);
    keep("u1", "home", { tracks: [track("a")] }, 5);
    await settled();
    vi.mocked(invokeNative).mockClear();
    readAheadOf("u1", ["home", "tracks"]);
    expect(reads().sort()).toEqual(["forgotten", "home", "home-p0", "tracks", "tracks-p0"]);
    expect((await readKept("u1", "home"))?.data).toEqual({ tracks: [track("a")] });
    expect((await readKept<unknown[]>("u1", "tracks"))?.data).toEqual(rows);
    expect(reads().filter((k) => k === "home" || k === "tracks" || k === "tracks-p0")).toHaveLength(3);
  });

  it("give way to a write or a sign-out after them", async () => {
    keep("u1", "home", { tracks: [track("old")] }, 5);
    await settled();
    readAheadOf("u1", ["home"]);
    keep("u1", "home", { tracks: [track("new")] }, 6);
    await settled();
    expect((await readKept("u1", "home"))?.data).toEqual({ tracks: [track("new")] });
    readAheadOf("u1", ["home"]);
    await clearKept();
    expect(await readKept("u1", "home")).toBeNull();
  });

  it("are the user's own", async () => {
    keep("u1", "home", { tracks: [track("a")] }, 5);
    await settled();
    readAheadOf("u1", ["home"]);
    expect(await readKept("u2", "home")).toBeNull();
  });
});

describe("a removal the backend took", () => {
  const trackId = "0f8fad5b-d9cb-469f-a165-70867728950e";

  it.each([
    // the change, and which kept answers no longer show the track
    ["DELETE", `/api/tracks/${trackId}`, { tracks: true, [`playlist-${playlistId}`]: true }],
    ["DELETE", `/api/playlists/${playlistId}/tracks/${trackId}`, { tracks: false, [`playlist-${playlistId}`]: true }],
    ["PATCH", `/api/tracks/${trackId}`, { tracks: false, [`playlist-${playlistId}`]: false }],
  ] as const)("%s %s", async (method, path, gone) => {
    keep("u1", "tracks", [track(trackId), track("b")], 1);
    keep("u1", `playlist-${playlistId}`, { tracks: [{ track_id: trackId }, { track_id: "b" }] }, 1);
    await settled();
    await rememberForgets("u1", forgetsOf(method, `http://site.test${path}`, 2));
    await settled();
    const tracks = (await readKept<{ id: string }[]>("u1", "tracks"))!.data;
    const playlist = (await readKept<{ tracks: { track_id: string }[] }>("u1", `playlist-${playlistId}`))!.data;
    expect(!tracks.some((t) => t.id === trackId)).toBe(gone.tracks);
    expect(!playlist.tracks.some((t) => t.track_id === trackId)).toBe(gone[`playlist-${playlistId}`]);
  });

  it("does not hide the track from an answer read after it, and a deleted playlist's own page is gone", async () => {
    await rememberForgets("u1", [{ id: "b", at: 2 }, { id: playlistId, at: 2 }]);
    keep("u1", "tracks", [track("b")], 3);
    keep("u1", `playlist-${playlistId}`, { tracks: [] }, 1);
    await settled();
    expect((await readKept("u1", "tracks"))?.data).toEqual([track("b")]);
    expect(await readKept("u1", `playlist-${playlistId}`)).toBeNull();
  });
});
