import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import LoadError from "@/components/LoadError";
import { backend } from "@/testing/backendMock";
import { fakeUser } from "@/testing/fakeBackend";
import type { Loader } from "./cache";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());

const { useCachedQuery, clearCache, freshForMs } = await import("./cache");

const refresh = () => act(() => void window.dispatchEvent(new Event("velmor:refresh")));

function mount(loader: Loader<string>, deps: unknown[] = []) {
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
  it("answers null, then the loaded data, with the loader given the client, the user and what is held", async () => {
    const held: unknown[] = [];
    const loader = vi.fn(async (_c: unknown, _u: unknown, known: () => unknown) => (held.push(known()), `load ${held.length}`));
    const { result } = mount(loader);
    expect(result.current.data).toBeNull();
    await waitFor(() => expect(result.current.data).toBe("load 1"));
    expect(loader).toHaveBeenCalledWith(backend.client, expect.objectContaining({ id: "u1" }), expect.any(Function));
    act(() => result.current.reload());
    await waitFor(() => expect(result.current.data).toBe("load 2"));
    expect(held).toEqual([null, "load 1"]);
  });

  it.each([
    [freshForMs - 1_000, 0],
    [freshForMs + 1_000, 1],
  ])("an entry loaded %i ms ago is shown at once and reloaded %i times", async (age, reloads) => {
    const first = mount(async () => "old");
    await waitFor(() => expect(first.result.current.data).toBe("old"));
    first.unmount();
    vi.setSystemTime(Date.now() + age);

    const loader = vi.fn(async () => "new");
    const second = mount(loader);
    expect(second.result.current.data).toBe("old");
    await waitFor(() => expect(loader).toHaveBeenCalledTimes(reloads));
    await waitFor(() => expect(second.result.current.data).toBe(reloads ? "new" : "old"));
  });

  it("reloads every mounted hook after a refresh, even a fresh entry", async () => {
    const loader = vi.fn(async () => `load ${loader.mock.calls.length}`);
    const { result } = mount(loader);
    await waitFor(() => expect(result.current.data).toBe("load 1"));
    refresh();
    await waitFor(() => expect(result.current.data).toBe("load 2"));
  });

  it("keeps one entry per dependency list", async () => {
    const { result, rerender } = renderHook(({ id }) => useCachedQuery("track", async () => `track ${id}`, [id]), {
      initialProps: { id: "a" },
    });
    await waitFor(() => expect(result.current.data).toBe("track a"));
    rerender({ id: "b" });
    expect(result.current.data).toBeNull();
    await waitFor(() => expect(result.current.data).toBe("track b"));
  });

  it("ignores another user's entry", async () => {
    const first = mount(async () => "u1's tracks");
    await waitFor(() => expect(first.result.current.data).toBe("u1's tracks"));
    first.unmount();
    backend.signIn(fakeUser("u2"));
    const loader = vi.fn(async () => "u2's tracks");
    const second = mount(loader);
    await waitFor(() => expect(second.result.current.data).toBe("u2's tracks"));
    expect(loader).toHaveBeenCalledTimes(1);
  });

  it("starts from nothing after sign-out", async () => {
    const first = mount(async () => "mine");
    await waitFor(() => expect(first.result.current.data).toBe("mine"));
    first.unmount();
    backend.emit("SIGNED_OUT", null);
    const again = mount(async () => "again");
    expect(again.result.current.data).toBeNull();
    await waitFor(() => expect(again.result.current.data).toBe("again"));
  });

  it("loads nothing without a session", async () => {
    backend.signOut();
    const loader = vi.fn(async () => "x");
    const { result } = mount(loader);
    await act(async () => {});
    expect(loader).not.toHaveBeenCalled();
    expect(result.current.data).toBeNull();
  });

  // Each step: what the loader does, then what the hook holds afterwards.
  it.each([
    ["a first load that fails", [fail("offline")], { data: null, error: "offline" }],
    ["a reload that fails after a good one", ["old", fail("offline")], { data: "old", error: "offline" }],
    ["a good load after a failure", [fail("offline"), "new"], { data: "new", error: null }],
  ])("keeps the error next to the data: %s", async (_, steps, expected) => {
    let step = 0;
    const loader = vi.fn(async () => {
      const next = steps[step++];
      if (next instanceof Error) throw next;
      return next;
    });
    const { result } = mount(loader);
    await waitFor(() => expect(result.current.loading).toBe(false));
    for (let i = 1; i < steps.length; i++) {
      act(() => result.current.reload());
      await waitFor(() => expect(loader).toHaveBeenCalledTimes(i + 1));
      await waitFor(() => expect(result.current.loading).toBe(false));
    }
    expect({ data: result.current.data, error: result.current.error?.message ?? null }).toEqual(expected);
  });

  it("does not cache a failure: the next mount loads again", async () => {
    const first = mount(async () => Promise.reject(new Error("offline")));
    await waitFor(() => expect(first.result.current.error?.message).toBe("offline"));
    first.unmount();
    const loader = vi.fn(async () => "mine");
    const second = mount(loader);
    expect(second.result.current.data).toBeNull();
    await waitFor(() => expect(second.result.current.data).toBe("mine"));
  });

  it("shows LoadError for a failed load and loads again on Try again", async () => {
    const loader = vi.fn().mockRejectedValueOnce(new Error("offline")).mockResolvedValue("3 tracks");
    function Page() {
      const { data, error } = useCachedQuery("tracks", loader);
      if (error) return <LoadError what="your tracks" />;
      return <p>{data ?? "loading"}</p>;
    }
    render(<Page />);
    expect(await screen.findByText("Couldn't load your tracks.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByText("3 tracks")).toBeTruthy();
    expect(loader).toHaveBeenCalledTimes(2);
  });
});

function fail(message: string): Error {
  return new Error(message);
}
