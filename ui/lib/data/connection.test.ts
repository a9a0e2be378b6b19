import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backOffDelay, isNetworkFailure, isOffline, longestProbeMs, noteAnswered, noteUnreachable, resetConnection, setProbeSend } from "./connection";

describe("the probe's back-off", () => {
  it.each([
    [0, 1_000],
    [1, 2_000],
    [4, 16_000],
    [5, longestProbeMs],
    [500, longestProbeMs],
    [-1, 1_000],
    [Number.NaN, 1_000],
  ])("attempt %s waits %i ms", (attempt, ms) => expect(backOffDelay(attempt)).toBe(ms));
});

describe("coming back", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    resetConnection();
    vi.useRealTimers();
  });

  it("asks again after each wait until the backend answers, then tells the pages to read afresh", async () => {
    const asked: number[] = [];
    let answers = false;
    setProbeSend(async () => {
      asked.push(Date.now());
      if (!answers) throw new TypeError("Load failed");
      return new Response("{}");
    });
    const refreshed = vi.fn();
    const back = vi.fn();
    window.addEventListener("velmor:refresh", refreshed);
    window.addEventListener("velmor:back-online", back);
    const start = Date.now();
    noteUnreachable();
    expect(isOffline()).toBe(true);
    await vi.advanceTimersByTimeAsync(1_000 + 2_000 + 4_000);
    expect(asked.map((t) => t - start)).toEqual([1_000, 3_000, 7_000]);
    answers = true;
    await vi.advanceTimersByTimeAsync(8_000);
    expect(isOffline()).toBe(false);
    expect(back).toHaveBeenCalledTimes(1);
    expect(refreshed).toHaveBeenCalledTimes(1);
    // Back online, the probe stops asking.
    await vi.advanceTimersByTimeAsync(120_000);
    expect(asked).toHaveLength(4);
    window.removeEventListener("velmor:refresh", refreshed);
    window.removeEventListener("velmor:back-online", back);
  });

  it("an answer elsewhere ends the outage at once and the back-off starts over", async () => {
    const asked: number[] = [];
    setProbeSend(async () => {
      asked.push(Date.now());
      throw new TypeError("Load failed");
    });
    const start = Date.now();
    noteUnreachable();
    await vi.advanceTimersByTimeAsync(3_000);
    noteAnswered();
    expect(isOffline()).toBe(false);
    noteUnreachable();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(asked.map((t) => t - start)).toEqual([1_000, 3_000, 4_000]);
  });

  it("the engine's online event asks at once", async () => {
    const probe = vi.fn(async () => new Response("{}"));
    setProbeSend(probe);
    noteUnreachable();
    window.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(0);
    expect(probe).toHaveBeenCalledTimes(1);
    expect(isOffline()).toBe(false);
  });
});

describe("what counts as no connection", () => {
  it.each([
    [new TypeError("Load failed"), true],
    [{ name: "AuthRetryableFetchError", message: "Load failed" }, true],
    [{ name: "SiteError", status: 0, message: "x" }, true],
    [{ message: "TypeError: Load failed" }, true],
    [{ name: "SiteError", status: 500, message: "x" }, false],
    [new Error("permission denied for table tracks"), false],
    [null, false],
  ])("%j: %s", (reason, expected) => expect(isNetworkFailure(reason)).toBe(expected));
});
