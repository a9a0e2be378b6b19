import { beforeEach, describe, expect, it, vi } from "vitest";

// The backend as grant sync sees it: the session, one remote procedure, the tracks read and the
// grant upserts.
const state = {
  session: { user: { id: "owner" } } as null | { user: { id: string } },
  missing: [] as unknown[],
  tracks: [] as unknown[],
  upserts: [] as { rows: Record<string, unknown>[]; options: unknown }[],
  reads: [] as number[],
  failUpsert: new Set<number>(),
  requests: 0,
};
const client = {
  auth: { getSession: vi.fn(async () => ({ data: { session: state.session }, error: null })) },
  rpc: vi.fn(async () => {
    state.requests++;
    return { data: state.missing, error: null };
  }),
  from: vi.fn((table: string) => ({
    select: () => ({
      in: async (_: string, ids: string[]) => {
        state.requests++;
        state.reads.push(ids.length);
        return { data: table === "tracks" ? (state.tracks as { id: string }[]).filter((t) => ids.includes(t.id)) : [], error: null };
      },
    }),
    upsert: async (rows: Record<string, unknown>[], options: unknown) => {
      state.upserts.push({ rows, options });
      return { error: state.failUpsert.has(state.upserts.length) ? { message: "timeout" } : null };
    },
  })),
};
vi.mock("@/lib/backend", () => ({ getBackendClient: () => client }));
// The web-playback switches in the same module reach track access, which grant sync never uses.
vi.mock("@/lib/trackAccess", () => ({ webCopySource: vi.fn(), forgetTrackRecord: vi.fn() }));

const wrap = vi.fn();
window.__VELMOR_INTERNALS__ = { invoke: (command: string, args: unknown) => wrap(command, args), listen: vi.fn(), unlisten: vi.fn() };

const { grantItems, grantSyncPass, runGrantSync } = await import("./grantSync");

const missingRow = (n: number, over: Record<string, string> = {}) => ({
  track_id: `t${n}`,
  file_id: `f${n}`,
  recipient_user_id: `r${n}`,
  recipient_key_id: `k${n}`,
  recipient_public_key: "cGs=",
  ...over,
});
const sealedTrack = (n: number, over: Record<string, unknown> = {}) => ({ id: `t${n}`, file_id: `f${n}`, key_id: "K", wrapped_file_key: "d2Zr", ...over });

beforeEach(() => {
  state.session = { user: { id: "owner" } };
  state.missing = [];
  state.tracks = [];
  state.upserts = [];
  state.reads = [];
  state.failUpsert.clear();
  state.requests = 0;
  wrap.mockReset();
});

describe("grant items", () => {
  it("sends only rows whose track is sealed and still holds the named file", () => {
    const missing = [missingRow(1), missingRow(2), missingRow(3), missingRow(4), missingRow(1, { recipient_user_id: "r9" })];
    const tracks = [sealedTrack(1), sealedTrack(2, { file_id: "replaced" }), sealedTrack(3, { key_id: null, wrapped_file_key: null })];
    expect(grantItems(missing, tracks)).toEqual([
      { trackId: "t1", fileId: "f1", keyId: "K", wrappedFileKey: "d2Zr", recipientUserId: "r1", recipientKeyId: "k1", recipientPublicKey: "cGs=" },
      { trackId: "t1", fileId: "f1", keyId: "K", wrappedFileKey: "d2Zr", recipientUserId: "r9", recipientKeyId: "k1", recipientPublicKey: "cGs=" },
    ]);
  });
});

describe("a pass", () => {
  it("makes no request at all without a session", async () => {
    state.session = null;
    await grantSyncPass();
    expect(state.requests).toBe(0);
    expect(wrap).not.toHaveBeenCalled();
  });

  it("asks nothing of the native side when no row is usable", async () => {
    state.missing = [missingRow(1)];
    state.tracks = [sealedTrack(1, { file_id: "other" })];
    await grantSyncPass();
    expect(wrap).not.toHaveBeenCalled();
  });

  it("writes 250 grants as 100, 100 and 50, and a failed slice does not stop the next", async () => {
    state.missing = Array.from({ length: 250 }, (_, i) => missingRow(i));
    state.tracks = Array.from({ length: 250 }, (_, i) => sealedTrack(i));
    wrap.mockImplementation(async (_: string, args: { items: { trackId: string; recipientUserId: string }[] }) =>
      args.items.map((item) => ({ track_id: item.trackId, recipient_user_id: item.recipientUserId, wrapped_key: "ZW52" })),
    );
    state.failUpsert.add(2);
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    await grantSyncPass();
    expect(wrap).toHaveBeenCalledWith("grants_wrap", expect.objectContaining({ userId: "owner" }));
    expect(state.upserts.map((u) => u.rows.length)).toEqual([100, 100, 50]);
    // 250 tracks are read in slices too: their ids go into the request's address.
    expect(state.reads).toEqual([100, 100, 50]);
    expect(state.upserts[2].rows[49]).toEqual({ track_id: "t249", recipient_user_id: "r249", wrapped_key: "ZW52", granter_user_id: "owner" });
    expect(state.upserts[0].options).toEqual({ onConflict: "track_id,recipient_user_id" });
    expect(logged).toHaveBeenCalledWith("[grants] upsert failed:", "timeout");
    logged.mockRestore();
  });
});

describe("large passes", () => {
  const rowsOf = async (_: string, args: { items: { trackId: string; recipientUserId: string }[] }) =>
    args.items.map((item) => ({ track_id: item.trackId, recipient_user_id: item.recipientUserId, wrapped_key: "ZW52" }));

  it("seals in batches of 1,000 and a failed batch fails the pass once the earlier rows are written", async () => {
    state.missing = Array.from({ length: 2_500 }, (_, i) => missingRow(i));
    state.tracks = Array.from({ length: 2_500 }, (_, i) => sealedTrack(i));
    wrap.mockImplementationOnce(rowsOf).mockImplementationOnce(rowsOf).mockRejectedValueOnce(new Error("Your encryption key isn't on this computer."));
    await expect(grantSyncPass()).rejects.toThrow("Your encryption key isn't on this computer.");
    expect(wrap.mock.calls.map(([, args]) => (args as { items: unknown[] }).items.length)).toEqual([1_000, 1_000, 500]);
    expect(state.upserts).toHaveLength(20);
    expect(state.upserts[19].rows[99]).toMatchObject({ track_id: "t1999", recipient_user_id: "r1999" });
  });

  it("keeps at most four writes in flight", async () => {
    state.missing = Array.from({ length: 1_000 }, (_, i) => missingRow(i));
    state.tracks = Array.from({ length: 1_000 }, (_, i) => sealedTrack(i));
    wrap.mockImplementation(rowsOf);
    let open = 0;
    let most = 0;
    const usual = client.from.getMockImplementation()!;
    client.from.mockImplementation(((table: string) => ({
      select: () => ({ in: async (_: string, ids: string[]) => ({ data: (state.tracks as { id: string }[]).filter((t) => ids.includes(t.id)), error: null }) }),
      upsert: async (rows: Record<string, unknown>[]) => {
        open++;
        most = Math.max(most, open);
        await new Promise((r) => setTimeout(r, 1));
        open--;
        state.upserts.push({ rows, options: table });
        return { error: null };
      },
    })) as never);
    await grantSyncPass().finally(() => client.from.mockImplementation(usual));
    expect(state.upserts).toHaveLength(10);
    expect(most).toBe(4);
  });
});

describe("running passes", () => {
  function heldPasses() {
    const releases: (() => void)[] = [];
    client.auth.getSession.mockImplementation(
      () => new Promise((resolve) => releases.push(() => resolve({ data: { session: null }, error: null }))),
    );
    return releases;
  }

  it("collapses any number of requests during a pass into exactly one more", async () => {
    const releases = heldPasses();
    const first = runGrantSync();
    const during = [runGrantSync(), runGrantSync(), runGrantSync()];
    expect(during.every((p) => p === first)).toBe(true);
    await vi.waitFor(() => expect(releases).toHaveLength(1));
    releases[0]();
    await vi.waitFor(() => expect(releases).toHaveLength(2));
    releases[1]();
    await first;
    expect(releases).toHaveLength(2);
  });

  it("a failing pass ends the loop, and the next request starts a new one", async () => {
    client.auth.getSession.mockRejectedValueOnce(new Error("offline"));
    const failing = runGrantSync();
    runGrantSync();
    await expect(failing).rejects.toThrow("offline");
    client.auth.getSession.mockImplementation(async () => ({ data: { session: null }, error: null }));
    await expect(runGrantSync()).resolves.toBeUndefined();
  });
});
