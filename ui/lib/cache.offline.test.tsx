import { renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { fakeUser } from "@/testing/fakeBackend";

// The native side's entries of the local copy.
const disk = new Map<string, string>();

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("./native", () => ({
  invokeNative: vi.fn(async (name: string, args: { userId: string | null; key?: string }) => {
    if (name === "library_cache_read") {
      const text = disk.get(`${args.userId}/${args.key}`);
      return text === undefined ? null : new TextEncoder().encode(text).buffer;
    }
    if (name === "library_cache_clear") disk.clear();
    return null;
  }),
  writeLibraryCopy: vi.fn(async (userId: string, key: string, bytes: Uint8Array) => {
    disk.set(`${userId}/${key}`, new TextDecoder().decode(bytes));
    return null;
  }),
}));

const { useCachedQuery, clearCache } = await import("./cache");
const { noteUnreachable, resetConnection } = await import("./data/connection");
const { settled } = await import("./data/localCopy");

const keptAt = Date.parse("2026-01-01T00:00:00Z");
const keptPlaylists = { own: [{ id: "p1", name: "Kept" }], shared: [] };

beforeEach(() => {
  disk.clear();
  disk.set("u1/playlists", JSON.stringify({ v: 1, at: keptAt, data: keptPlaylists }));
  backend.signIn(fakeUser("u1"));
});
afterEach(() => {
  clearCache();
  resetConnection();
});

// A loader that cannot reach the backend: the table client answers {error} and the request
// layer has seen the failure; a loader that makes do answers empty lists.
const unreachable = async () => {
  noteUnreachable();
  return { own: [], shared: [] };
};
const throwsUnreachable = async () => {
  noteUnreachable();
  throw new TypeError("Load failed");
};

describe("the local copy under a page", () => {
  it.each([
    ["makes do with empty lists", unreachable],
    ["throws", throwsUnreachable],
  ])("without a connection, a loader that %s leaves the kept playlists shown, marked offline", async (_name, loader) => {
    const { result } = renderHook(() => useCachedQuery("playlists", loader));
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.data).toEqual(keptPlaylists);
    expect(result.current.offline).toBe(true);
    expect(result.current.updatedAt).toBe(keptAt);
    expect(result.current.error).not.toBeNull();
  });

  it("without a connection and with nothing kept, a loader that makes do shows the failure, not empty lists", async () => {
    disk.clear();
    const { result } = renderHook(() => useCachedQuery("playlists", unreachable));
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.data).toBeNull();
    expect(result.current.error?.message).toBe("You're offline");
  });

  it("shows the backend's answer over the kept one and keeps it for the next start", async () => {
    const fresh = { own: [{ id: "p2", name: "Fresh" }], shared: [] };
    const { result } = renderHook(() => useCachedQuery("playlists", async () => fresh));
    await waitFor(() => expect(result.current.data).toEqual(fresh));
    expect(result.current.offline).toBe(false);
    await settled();
    expect(JSON.parse(disk.get("u1/playlists")!).data).toEqual(fresh);
  });

  it("shows nothing kept for another user", async () => {
    backend.signIn(fakeUser("u2"));
    const { result } = renderHook(() => useCachedQuery("playlists", throwsUnreachable));
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.data).toBeNull();
  });

  it("keeps no read the copy does not hold", async () => {
    const { result } = renderHook(() => useCachedQuery("analytics", async () => ({ plays: 3 })));
    await waitFor(() => expect(result.current.data).toEqual({ plays: 3 }));
    await settled();
    expect([...disk.keys()]).toEqual(["u1/playlists"]);
  });
});
