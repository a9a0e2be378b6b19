import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { fakeUser } from "@/testing/fakeBackend";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());

const { useCachedQuery, clearCache, freshForMs } = await import("./cache");

const refresh = () => act(() => void window.dispatchEvent(new Event("velmor:refresh")));

function mount(loader: () => Promise<string>, deps: unknown[] = []) {
  return renderHook(() => useCachedQuery("tracks", loader, deps));
}

beforeEach(() => {
  backend.signIn(fakeUser("u1"));
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date("2026-01-01T00:00:00Z"));
});
afterEach(() => {
  clearCache();
  vi.useRealTimers();
});

describe("useCachedQuery", () => {
  it("answers null, then the loaded data, with the loader given the client and the user", async () => {
    const loader = vi.fn(async () => "first");
    const { result } = mount(loader);
    expect(result.current).toBeNull();
    await waitFor(() => expect(result.current).toBe("first"));
    expect(loader).toHaveBeenCalledWith(backend.client, expect.objectContaining({ id: "u1" }));
  });

  it.each([
    [freshForMs - 1_000, 0],
    [freshForMs + 1_000, 1],
  ])("an entry loaded %i ms ago is shown at once and reloaded %i times", async (age, reloads) => {
    const first = mount(async () => "old");
    await waitFor(() => expect(first.result.current).toBe("old"));
    first.unmount();
    vi.setSystemTime(Date.now() + age);

    const loader = vi.fn(async () => "new");
    const second = mount(loader);
    expect(second.result.current).toBe("old");
    await waitFor(() => expect(loader).toHaveBeenCalledTimes(reloads));
    await waitFor(() => expect(second.result.current).toBe(reloads ? "new" : "old"));
  });

  it("reloads every mounted hook after a refresh, even a fresh entry", async () => {
    const loader = vi.fn(async () => `load ${loader.mock.calls.length}`);
    const { result } = mount(loader);
    await waitFor(() => expect(result.current).toBe("load 1"));
    refresh();
    await waitFor(() => expect(result.current).toBe("load 2"));
  });

  it("keeps one entry per dependency list", async () => {
    const { result, rerender } = renderHook(({ id }) => useCachedQuery("track", async () => `track ${id}`, [id]), {
      initialProps: { id: "a" },
    });
    await waitFor(() => expect(result.current).toBe("track a"));
    rerender({ id: "b" });
    expect(result.current).toBeNull();
    await waitFor(() => expect(result.current).toBe("track b"));
  });

  it("ignores another user's entry", async () => {
    const first = mount(async () => "u1's tracks");
    await waitFor(() => expect(first.result.current).toBe("u1's tracks"));
    first.unmount();
    backend.signIn(fakeUser("u2"));
    const loader = vi.fn(async () => "u2's tracks");
    const second = mount(loader);
    await waitFor(() => expect(second.result.current).toBe("u2's tracks"));
    expect(loader).toHaveBeenCalledTimes(1);
  });

  it("starts from nothing after sign-out", async () => {
    const first = mount(async () => "mine");
    await waitFor(() => expect(first.result.current).toBe("mine"));
    first.unmount();
    backend.emit("SIGNED_OUT", null);
    expect(mount(async () => "again").result.current).toBeNull();
  });

  it("loads nothing without a session", async () => {
    backend.signOut();
    const loader = vi.fn(async () => "x");
    const { result } = mount(loader);
    await act(async () => {});
    expect(loader).not.toHaveBeenCalled();
    expect(result.current).toBeNull();
  });
});
