import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeElement } from "@/testing/fakeAudio";
import { SessionKeeper, keeperHourSecs, keeperRate, keeperRetries, keeperRetryMs, silentWav } from "./keeper";

describe("the element the desktop sees", () => {
  it("is a silent WAV", () => {
    const wav = silentWav(10);
    const view = new DataView(wav.buffer);
    expect(String.fromCharCode(...wav.slice(0, 4))).toBe("RIFF");
    expect(view.getUint32(24, true)).toBe(keeperRate);
    expect(view.getUint16(34, true)).toBe(8);
    expect(wav.length).toBe(44 + 10 * keeperRate);
    expect(wav.slice(44).every((b) => b === 128)).toBe(true);
  });

  it("plays and pauses with the track, takes its rate, and is set again only when it strays", () => {
    const made: string[] = [];
    const released = vi.fn();
    const keeper = new SessionKeeper({
      createElement: () => new FakeElement() as unknown as HTMLAudioElement,
      makeUrl: (bytes) => (made.push(`blob:${bytes.length}`), made[made.length - 1]),
      releaseUrl: released,
    });
    keeper.follow(200, 12, 1, true);
    const el = keeper.element as unknown as FakeElement;
    expect(el.loop).toBe(true);
    expect(el.src).toBe(`blob:${44 + keeperHourSecs * keeperRate}`);
    expect(el.currentTime).toBe(12);
    expect(el.paused).toBe(false);
    el.currentTime = 13;
    keeper.follow(200, 13.5, 1.5, true);
    expect(el.currentTime).toBe(13);
    expect(el.playbackRate).toBe(1.5);
    keeper.follow(200, 20, 1.5, false);
    expect(el.currentTime).toBe(20);
    expect(el.paused).toBe(true);
    // Another track plays from the same source, but for one longer than its hours.
    keeper.follow(90, 0, 1, true);
    expect(made).toHaveLength(1);
    expect(el.currentTime).toBe(0);
    keeper.follow(4000, 0, 1, true);
    expect(made).toHaveLength(2);
    expect(el.src).toBe(`blob:${44 + 2 * keeperHourSecs * keeperRate}`);
    expect(released).toHaveBeenCalledWith(made[0]);
    keeper.clear();
    expect(el.src).toBe("");
    expect(el.paused).toBe(true);
  });

  it("begins again when asked, only while it plays", () => {
    const keeper = new SessionKeeper(host([]));
    keeper.reassert();
    keeper.follow(60, 0, 1, true);
    const el = keeper.element as unknown as FakeElement;
    const plays = el.plays;
    keeper.reassert();
    expect(el.plays).toBe(plays + 1);
    expect(el.paused).toBe(false);
    keeper.follow(60, 0, 1, false);
    keeper.reassert();
    expect(el.plays).toBe(plays + 1);
    expect(el.paused).toBe(true);
  });

  it("never stops the track when no source can be made for it", () => {
    const keeper = new SessionKeeper({
      ...host([]),
      makeUrl: () => {
        throw new TypeError("URL.createObjectURL is not a function");
      },
    });
    expect(() => keeper.follow(60, 0, 1, true)).not.toThrow();
    expect(() => keeper.follow(60, 5, 1, false)).not.toThrow();
    keeper.clear();
  });

  describe("whose source fails to load", () => {
    afterEach(() => vi.useRealTimers());

    it("is loaded anew and plays on, a few times in a row at most", async () => {
      vi.useFakeTimers();
      const made: string[] = [];
      const keeper = new SessionKeeper(host(made));
      keeper.follow(60, 3, 1, true);
      const el = keeper.element as unknown as FakeElement;
      el.fail();
      el.fail();
      expect(made).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(keeperRetryMs);
      expect(made).toHaveLength(2);
      expect(el.src).toBe(made[1]);
      expect(el.paused).toBe(false);
      for (let i = 1; i < keeperRetries + 2; i++) {
        el.fail();
        await vi.advanceTimersByTimeAsync(keeperRetryMs);
      }
      expect(made).toHaveLength(1 + keeperRetries);
      // A source that plays starts the count again; a cleared one is not loaded again.
      el.dispatchEvent(new Event("playing"));
      el.fail();
      keeper.clear();
      await vi.advanceTimersByTimeAsync(keeperRetryMs);
      expect(made).toHaveLength(1 + keeperRetries);
    });
  });
});

function host(made: string[]) {
  return {
    createElement: () => new FakeElement() as unknown as HTMLAudioElement,
    makeUrl: (bytes: Uint8Array) => (made.push(`blob:${made.length}:${bytes.length}`), made[made.length - 1]),
    releaseUrl: () => {},
  };
}
