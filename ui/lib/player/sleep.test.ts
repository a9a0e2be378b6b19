import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SleepTimer, sleepFadeSeconds } from "./sleep";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// What the timer asked of its host, with the second it asked at.
function rig() {
  const calls: string[] = [];
  vi.setSystemTime(0);
  const since = () => Date.now() / 1000;
  const timer = new SleepTimer({
    fade: (level, seconds) => calls.push(`${since()}: fade ${level} over ${seconds}`),
    left: () => {},
    end: () => calls.push(`${since()}: end`),
  });
  return { timer, calls };
}

describe("the sleep timer", () => {
  it.each<[string, number, string[]]>([
    ["fades over its last seconds and ends", 0.5, ["0: fade 1 over 0", `${30 - sleepFadeSeconds}: fade 0 over ${sleepFadeSeconds}`, "30: end"]],
    ["set shorter than the fade, fades at once and once only", 5 / 60, ["0: fade 1 over 0", "0: fade 0 over 5", "5: end"]],
    ["set to the fade's length, fades at once and once only", sleepFadeSeconds / 60, ["0: fade 1 over 0", `0: fade 0 over ${sleepFadeSeconds}`, `${sleepFadeSeconds}: end`]],
  ])("%s", (_, minutes, expected) => {
    const { timer, calls } = rig();
    timer.set(minutes);
    vi.advanceTimersByTime(120_000);
    expect(calls).toEqual(expected);
  });

  it("set anew, undoes the fade under way and counts from the new time only", () => {
    const { timer, calls } = rig();
    timer.set(0.2);
    vi.advanceTimersByTime(5000);
    timer.set(1);
    vi.advanceTimersByTime(120_000);
    expect(calls).toEqual(["0: fade 1 over 0", "2: fade 0 over 10", "5: fade 1 over 0", "55: fade 0 over 10", "65: end"]);
  });

  it("waits for the end of the track without a count, and stops waiting once it came or was called off", () => {
    const { timer, calls } = rig();
    timer.set(0);
    expect(timer.stopsAtEnd).toBe(true);
    timer.reachedTrackEnd();
    expect(timer.stopsAtEnd).toBe(false);
    timer.set(0);
    timer.cancel();
    expect(timer.stopsAtEnd).toBe(false);
    vi.advanceTimersByTime(120_000);
    expect(calls.filter((c) => c.endsWith("end"))).toEqual([]);
  });
});
