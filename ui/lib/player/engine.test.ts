import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { loopEndSecs, PlayerEngine, stallCheckMs, stallMs } from "./engine";
import { Equalizer } from "./equalizer";
import { FakeAudio } from "./fakeAudio";
import type { QueueTrack } from "./types";

const track = (id: string, encrypted = false, duration = 100): QueueTrack => ({
  id,
  title: id.toUpperCase(),
  artist: null,
  storage_path: encrypted ? `u/${id}.velm` : `u/${id}.mp3`,
  format: "mp3",
  duration,
  cover_art_url: null,
  encryption_version: encrypted ? 1 : null,
  web_storage_path: null,
});

function setup(urls: Record<string, string | null> = {}) {
  FakeAudio.made = [];
  const opened: string[] = [];
  const services = {
    openForPlayback: vi.fn(async (id: string) => {
      opened.push(id);
      return id in urls ? urls[id] : `url:${id}:${opened.filter((o) => o === id).length}`;
    }),
    createElement: () => new FakeAudio() as unknown as HTMLAudioElement,
    equalizer: new Equalizer(() => {
      throw new Error("no audio here");
    }),
    recordRecentPlay: vi.fn(),
    recordPlayEvent: vi.fn(),
    clearStreams: vi.fn(),
    random: () => 0.3,
  };
  const engine = new PlayerEngine(services);
  const [first, second] = FakeAudio.made;
  const active = () => engine.audioRef.current as unknown as FakeAudio;
  return { engine, services, opened, elements: [first, second], active };
}

const settle = () => vi.advanceTimersByTimeAsync(1);

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe("starting and moving through the queue", () => {
  it("starts an entry unmuted, records it, prefetches its neighbours and advances at its end", async () => {
    localStorage.setItem("velmor-volume", "0.5");
    const { engine, services, active, opened } = setup();
    const queue = [track("a"), track("b"), track("c")];
    active().muted = true;
    engine.playTracks(queue, 1, "tracks");
    await settle();
    expect(engine.state).toMatchObject({ currentIndex: 1, isPlaying: true, queueSource: "tracks", currentSignedUrl: "url:b:1", isMuted: false });
    expect(active().src).toBe("url:b:1");
    expect(active().volume).toBe(0.5);
    expect(active().crossOrigin).toBe("anonymous");
    expect(services.recordRecentPlay).toHaveBeenCalledWith(queue[1]);
    expect(services.recordPlayEvent).toHaveBeenCalledWith(queue[1]);
    expect(new Set(opened)).toEqual(new Set(["a", "b", "c"]));

    active().end();
    await settle();
    expect(engine.state.currentIndex).toBe(2);
    // Neighbours came from the cache: nothing is opened twice.
    expect(opened.filter((id) => id === "c")).toHaveLength(1);
    active().end();
    await settle();
    expect(engine.state).toMatchObject({ currentIndex: 2, isPlaying: false });
  });

  it("skips an encrypted entry that cannot be opened while advancing, keeping the current one playing meanwhile", async () => {
    const { engine, active } = setup({ b: null });
    engine.playTracks([track("a"), track("b", true), track("c", true)], 0);
    await settle();
    engine.next();
    await settle();
    expect(engine.state.currentIndex).toBe(2);
    expect(active().src).toBe("url:c:1");

    // Chosen by hand, an unplayable encrypted entry leaves the current track as it was, also when
    // it comes with a queue of its own.
    engine.playAt(1);
    await settle();
    expect(engine.state).toMatchObject({ currentIndex: 2, isPlaying: true });
    engine.playTracks([track("b", true)], 0, "home");
    await settle();
    expect(engine.state.queue.map((t) => t.id)).toEqual(["a", "b", "c"]);
    expect(engine.state).toMatchObject({ currentIndex: 2, isPlaying: true });
  });

  it("goes back to the previous entry within 3 s, restarts after, and always restarts the first", async () => {
    const { engine, active } = setup();
    engine.playTracks([track("a"), track("b")], 1);
    await settle();
    active().playTo(3.5, 100);
    engine.prev();
    expect(engine.state.currentIndex).toBe(1);
    expect(active().currentTime).toBe(0);
    active().playTo(2);
    engine.prev();
    await settle();
    expect(engine.state.currentIndex).toBe(0);
    active().playTo(1);
    engine.prev();
    await settle();
    expect(engine.state.currentIndex).toBe(0);
    expect(active().currentTime).toBe(0);
  });

  it("restarts a start the user paused while it was loading", async () => {
    let release: (url: string) => void = () => {};
    const { engine, services, active } = setup();
    services.openForPlayback.mockImplementationOnce(() => new Promise((r) => (release = r)));
    engine.playTracks([track("a")], 0);
    await settle();
    expect(engine.state.isPlaying).toBe(true);
    await engine.togglePlay();
    expect(engine.state.isPlaying).toBe(false);
    release("url:late");
    await settle();
    expect(active().src).toBe("");
    await engine.togglePlay();
    await settle();
    expect(engine.state.isPlaying).toBe(true);
    expect(active().src).toBe("url:late");
  });

  it("publishes a start once its element plays, or after 300 ms, and only then prefetches the neighbours", async () => {
    const { engine, elements, active, opened } = setup();
    for (const el of elements) el.holdPlaying = true;
    const published: (number | null)[] = [];
    engine.subscribe(() => published.push(engine.state.currentIndex));
    engine.playTracks([track("a"), track("b", true), track("c")], 1);
    await settle();
    expect(engine.state).toMatchObject({ currentIndex: 1, currentSignedUrl: "url:b:1" });
    expect(published).toEqual([]);
    expect(opened).toEqual(["b"]);
    active().playing();
    expect(published).toEqual([1]);
    expect(new Set(opened)).toEqual(new Set(["a", "b", "c"]));

    engine.playAt(2);
    await settle();
    expect(published).toEqual([1]);
    // A change of the user's own is shown at once, with the start so far.
    engine.toggleShuffle();
    expect(published).toEqual([1, 2]);
    engine.playAt(0);
    await vi.advanceTimersByTimeAsync(299);
    expect(published).toEqual([1, 2]);
    await vi.advanceTimersByTimeAsync(1);
    expect(published).toEqual([1, 2, 0]);
  });

  // WebKit keeps a time set before a source's metadata as where the next source starts.
  it("starts every entry from its beginning, whatever was sought before the previous one's metadata", async () => {
    const { engine, active } = setup();
    const queue = [track("a"), track("b", true)];
    for (const [from, to] of [
      [0, 1],
      [1, 1],
    ]) {
      engine.playTracks(queue, from);
      await settle();
      engine.seek(60);
      engine.pause();
      engine.playTracks(queue, to);
      await settle();
      active().loadMetadata(100);
      expect(active().currentTime).toBe(0);
    }
    // A reload at a place belongs to the source it was made for, not to the next one.
    active().playTo(70, 100);
    active().fail();
    await settle();
    engine.playAt(0);
    await settle();
    active().loadMetadata(100);
    expect(active().currentTime).toBe(0);
  });

  it("leaves a start refused by the autoplay rule paused with its source set", async () => {
    const { engine, active } = setup();
    active().refusePlay = "NotAllowedError";
    engine.playTracks([track("a")], 0);
    await settle();
    expect(engine.state).toMatchObject({ isPlaying: false, currentSignedUrl: "url:a:1" });
  });
});

describe("a failing element", () => {
  it("reopens an encrypted stream once at the same place, then gives up with a notice", async () => {
    const { engine, active } = setup();
    engine.playTracks([track("a", true)], 0);
    await settle();
    active().playTo(42, 100);
    active().fail();
    await settle();
    expect(active().src).toBe("url:a:2");
    active().loadMetadata();
    expect(active().currentTime).toBe(42);
    expect(engine.state.currentSignedUrl).toBe("url:a:2");

    active().fail();
    await settle();
    expect(engine.state).toMatchObject({ isPlaying: false, notice: "This track couldn't be played. Try again in a moment." });
    // The next play opens the track anew.
    await engine.togglePlay();
    await settle();
    expect(active().src).toBe("url:a:3");
  });

  it("ends the playing state of a plain track at once", async () => {
    const { engine, active } = setup();
    engine.playTracks([track("a")], 0);
    await settle();
    active().fail();
    await settle();
    expect(engine.state).toMatchObject({ isPlaying: false, notice: "This track couldn't be played. Try again in a moment." });
  });
});

describe("WebKit's on-disk buffering", () => {
  it("is kept off: every source loads and plays looping, until its end is near", async () => {
    localStorage.setItem("velmor-crossfade", "5");
    const { engine, elements, active } = setup();
    engine.playTracks([track("a"), track("b")], 0);
    await settle();
    const [first, second] = elements;
    first.playTo(1, 100);
    // Paused and played again, and the crossfade's next element.
    await engine.togglePlay();
    await engine.togglePlay();
    first.playTo(96);
    await settle();
    expect(active()).toBe(second);
    expect([first.loopAtSource, first.loopAtPlay, second.loopAtSource, second.loopAtPlay]).toEqual([[true], [true, true], [true], [true]]);
    // The outgoing element ends under the fade; the incoming one loops until its end is near.
    expect([first.loop, second.loop]).toEqual([false, true]);
    second.playTo(50, 100);
    expect(second.loop).toBe(true);
    second.playTo(100 - loopEndSecs);
    expect(second.loop).toBe(false);
  });

  it("an element that looped back to its start unseen has ended; one the player sent back has not", async () => {
    const { engine, active } = setup();
    engine.playTracks([track("a"), track("b")], 0);
    await settle();
    const first = active();
    first.playTo(100 - 2 * loopEndSecs + 0.2, 100);
    engine.seek(0.5);
    first.playTo(0.6);
    expect(engine.state.currentIndex).toBe(0);
    first.playTo(100 - 2 * loopEndSecs + 0.1);
    // The page missed the end: the element is back at its start, looping.
    first.playTo(0.2);
    await settle();
    expect(engine.state).toMatchObject({ currentIndex: 1, isPlaying: true });
    expect(first.src).toBe("url:b:1");
  });
});

describe("a stalled element", () => {
  async function stalledAt(at: number, loadedTo = Infinity) {
    const t = setup();
    t.engine.playTracks([track("a"), track("b")], 0);
    await settle();
    const el = t.active();
    el.playTo(at, 100);
    el.loadedTo = loadedTo;
    el.stall();
    let pauses = 0;
    el.addEventListener("pause", () => pauses++);
    const shown: boolean[] = [];
    t.engine.subscribe(() => shown.push(t.engine.state.isPlaying));
    return { ...t, el, pauses: () => pauses, shown };
  }

  it("holding its data, is paused and played within a second of its clock standing, through a seek, the bar playing throughout", async () => {
    const { engine, el, pauses, shown } = await stalledAt(1.2);
    await vi.advanceTimersByTimeAsync(stallMs - 1);
    expect(pauses()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(pauses()).toBe(1);
    // Going again, then stalled once more and sought: the clock stands at the new place.
    el.playTo(1.4);
    await vi.advanceTimersByTimeAsync(stallCheckMs);
    el.playTo(2);
    await vi.advanceTimersByTimeAsync(stallCheckMs);
    el.stall();
    await vi.advanceTimersByTimeAsync(300);
    engine.seek(5);
    await vi.advanceTimersByTimeAsync(stallMs - 100);
    expect(pauses()).toBe(1);
    await vi.advanceTimersByTimeAsync(1000 - stallMs + 100);
    expect(pauses()).toBe(2);
    expect(el.currentTime).toBe(5);
    expect(el.isStalled).toBe(false);
    expect(el.paused).toBe(false);
    expect(engine.state.isPlaying).toBe(true);
    expect(shown).not.toContain(false);
  });

  it("standing after a seek while it says it has all it needs, is nudged within a second", async () => {
    const t = setup();
    t.engine.playTracks([track("a")], 0);
    await settle();
    const el = t.active();
    el.playTo(1, 100);
    el.readyState = 4;
    let pauses = 0;
    el.addEventListener("pause", () => pauses++);
    t.engine.seek(5);
    await vi.advanceTimersByTimeAsync(stallMs - stallCheckMs);
    expect(pauses).toBe(0);
    await vi.advanceTimersByTimeAsync(stallCheckMs * 2);
    expect(pauses).toBe(1);
    expect(el.paused).toBe(false);
    expect(t.engine.state.isPlaying).toBe(true);
  });

  it("whose clock moved a few milliseconds and stood, all ready, is nudged", async () => {
    const { el, pauses } = await stalledAt(0);
    el.readyState = 3;
    el.playTo(0.017);
    await vi.advanceTimersByTimeAsync(stallMs + stallCheckMs);
    expect(pauses()).toBe(1);
  });

  it("whose data comes late, is given the whole time from when it came", async () => {
    const { el, pauses } = await stalledAt(1.2, 1.5);
    await vi.advanceTimersByTimeAsync(3000);
    el.loadedTo = Infinity;
    await vi.advanceTimersByTimeAsync(stallMs - stallCheckMs);
    expect(pauses()).toBe(0);
    await vi.advanceTimersByTimeAsync(stallCheckMs * 2);
    expect(pauses()).toBe(1);
  });

  it("nudged and still standing, loads its source afresh at its place, and waits twice as long each time", async () => {
    const { el, pauses } = await stalledAt(1.2);
    const url = el.src;
    const at: number[] = [];
    el.addEventListener("pause", () => at.push(Date.now()));
    const start = Date.now();
    // WebKit's element waits again after each nudge, its clock still standing.
    el.addEventListener("play", () => queueMicrotask(() => el.readyState >= 2 && el.stall()));
    await vi.advanceTimersByTimeAsync(stallMs + stallCheckMs);
    expect(pauses()).toBe(1);
    expect(at.map((t) => t - start)).toEqual([expect.closeTo(stallMs, -2.5)]);
    // The second time, the source loads again and goes on where it stood.
    await vi.advanceTimersByTimeAsync(stallMs * 2);
    expect(el.loopAtSource).toHaveLength(2);
    expect(el.src).toBe(url);
    el.loadMetadata(100);
    expect(el.currentTime).toBe(1.2);
    expect(el.paused).toBe(false);
    el.stall();
    // The fresh load keeps the longer patience.
    await vi.advanceTimersByTimeAsync(stallMs * 4 - stallCheckMs * 2);
    expect(el.loopAtSource).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(stallCheckMs * 3);
    expect(el.loopAtSource).toHaveLength(3);
  });

  type Stalled = Awaited<ReturnType<typeof stalledAt>>;
  it.each([
    ["waiting for data still to come", 1.5, async () => {}],
    ["playing again by itself", Infinity, async (t: Stalled) => {
      t.el.readyState = 4;
      t.el.playTo(1.3);
      await vi.advanceTimersByTimeAsync(stallCheckMs);
      t.el.playTo(1.8);
    }],
    ["paused by the listener", Infinity, (t: Stalled) => t.engine.togglePlay()],
    ["left for the next entry", Infinity, (t: Stalled) => t.engine.playAt(1)],
  ])("%s, is left alone", async (_name, loadedTo, meanwhile) => {
    const t = await stalledAt(1.2, loadedTo);
    await vi.advanceTimersByTimeAsync(1000);
    await meanwhile(t);
    const before = t.pauses();
    await vi.advanceTimersByTimeAsync(6000);
    expect(t.pauses()).toBe(before);
  });
});

describe("the crossfade", () => {
  it("starts the next entry on the standby element and fades linearly over what is left", async () => {
    localStorage.setItem("velmor-crossfade", "5");
    localStorage.setItem("velmor-volume", "0.8");
    const { engine, services, elements } = setup();
    const [first, second] = elements;
    engine.playTracks([track("a"), track("b"), track("c")], 0);
    await settle();
    first.playTo(80, 100);
    first.playTo(97, 100);
    await settle();
    expect(engine.audioRef.current).toBe(second);
    expect(engine.state).toMatchObject({ currentIndex: 1, currentSignedUrl: "url:b:1", isPlaying: true });
    expect(services.recordPlayEvent).toHaveBeenLastCalledWith(expect.objectContaining({ id: "b" }));

    // 3 s left: 60 steps of 50 ms, linear in gain.
    await vi.advanceTimersByTimeAsync(50 * 30);
    expect(first.volume).toBeCloseTo(0.4, 5);
    expect(second.volume).toBeCloseTo(0.4, 5);
    expect(first.paused).toBe(false);
    await vi.advanceTimersByTimeAsync(50 * 30);
    expect(first.paused).toBe(true);
    expect(first.getAttribute("src")).toBeNull();
    expect(first.volume).toBeCloseTo(0.8, 5);
    expect(second.volume).toBeCloseTo(0.8, 5);
    // The old element's end no longer moves the queue.
    first.fire("ended");
    expect(engine.state.currentIndex).toBe(1);
  });

  it("is abandoned for the track when the next one will not play, and the track changes at its end", async () => {
    localStorage.setItem("velmor-crossfade", "5");
    const { engine, elements } = setup();
    const [first, second] = elements;
    engine.playTracks([track("a"), track("b")], 0);
    await settle();
    second.refusePlay = "NotSupportedError";
    first.playTo(97, 100);
    await settle();
    expect(engine.audioRef.current).toBe(first);
    expect(second.getAttribute("src")).toBeNull();
    second.refusePlay = null;
    first.playTo(98, 100);
    await settle();
    expect(engine.audioRef.current).toBe(first);
    first.end();
    await settle();
    expect(engine.state.currentIndex).toBe(1);
  });

  it("waits for the end under repeat one, and restarts the same track there", async () => {
    localStorage.setItem("velmor-crossfade", "5");
    const { engine, active } = setup();
    engine.playTracks([track("a"), track("b")], 0);
    await settle();
    engine.toggleRepeat();
    engine.toggleRepeat();
    expect(engine.state.repeatMode).toBe("one");
    const el = active();
    el.playTo(98, 100);
    await settle();
    el.end();
    await settle();
    expect(active()).toBe(el);
    expect(engine.state.currentIndex).toBe(0);
    expect(el.currentTime).toBe(0);
    expect(el.paused).toBe(false);
  });
});

describe("shuffle", () => {
  it("plays a track inserted with play next before the rest of the order, and edits keep the order on its tracks", async () => {
    const { engine, active } = setup();
    const queue = ["a", "b", "c", "d"].map((id) => track(id));
    engine.toggleShuffle();
    engine.playTracks(queue, 0);
    await settle();
    engine.playNext(track("new"));
    engine.next();
    await settle();
    expect(engine.state.queue[engine.state.currentIndex!].id).toBe("new");

    // Whatever the edits, every other track still plays once before the order refills.
    engine.reorderQueue(3, 0);
    engine.removeFromQueue(engine.state.queue.findIndex((t) => t.id === "b"));
    const played: string[] = [];
    for (let i = 0; i < 2; i++) {
      active().end();
      await settle();
      played.push(engine.state.queue[engine.state.currentIndex!].id);
    }
    expect(played.sort()).toEqual(["c", "d"]);
  });

  it("replays the only entry of a queue of one at every end", async () => {
    const { engine, active } = setup();
    engine.toggleShuffle();
    engine.playTracks([track("a")], 0);
    await settle();
    for (let i = 0; i < 3; i++) {
      active().end();
      await settle();
      expect(engine.state).toMatchObject({ currentIndex: 0, isPlaying: true });
    }
  });
});

describe("queue edits", () => {
  it("keeps the same track current across removals and moves, and stops when it is removed", async () => {
    const { engine, active } = setup();
    engine.playTracks(["a", "b", "c", "d"].map((id) => track(id)), 2);
    await settle();
    engine.removeFromQueue(0);
    expect(engine.state.currentIndex).toBe(1);
    engine.reorderQueue(1, 2);
    expect(engine.state.queue.map((t) => t.id)).toEqual(["b", "d", "c"]);
    expect(engine.state.currentIndex).toBe(2);
    engine.playNext(track("e"));
    expect(engine.state.queue.map((t) => t.id)).toEqual(["b", "d", "c", "e"]);
    engine.removeFromQueue(2);
    expect(engine.state.currentIndex).toBeNull();
    expect(active().paused).toBe(true);
  });
});

describe("sleep timer", () => {
  it("counts down 15 minutes, fades over the last 10 seconds and pauses with the level restored", async () => {
    localStorage.setItem("velmor-volume", "0.5");
    const { engine, active } = setup();
    engine.playTracks([track("a", false, 3600)], 0);
    await settle();
    engine.setSleepTimer(15);
    expect(engine.state).toMatchObject({ sleepTimer: 900, sleepTimerSet: 15 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(engine.state.sleepTimer).toBe(899);
    await vi.advanceTimersByTimeAsync(1000 * 894);
    expect(engine.state.sleepTimer).toBe(5);
    expect(active().volume).toBeCloseTo(0.25, 5);
    expect(engine.state.volume).toBe(0.5);
    await vi.advanceTimersByTimeAsync(5000);
    expect(engine.state).toMatchObject({ sleepTimer: null, sleepTimerSet: null, isPlaying: false });
    expect(active().paused).toBe(true);
    expect(active().volume).toBe(0.5);
  });

  it("stops at the end of the track with the end-of-track option", async () => {
    const { engine, active } = setup();
    engine.playTracks([track("a"), track("b")], 0);
    await settle();
    engine.setSleepTimer(0);
    expect(engine.state).toMatchObject({ sleepTimer: null, sleepTimerSet: 0 });
    active().end();
    await settle();
    expect(engine.state).toMatchObject({ currentIndex: 0, isPlaying: false, sleepTimerSet: null });
  });
});

describe("volume and notices", () => {
  it("stores the volume, unmutes when raised, and mutes the element itself", async () => {
    const { engine, active } = setup();
    engine.toggleMute();
    expect(engine.state.isMuted).toBe(true);
    engine.setVolume(1.4);
    expect(engine.state).toMatchObject({ volume: 1, isMuted: false });
    engine.setVolume(0.3);
    expect(active().volume).toBe(0.3);
    expect(localStorage.getItem("velmor-volume")).toBe("0.3");
  });

  it("shows a newer notice in place of the older one for 5 s from the newer", async () => {
    const { engine } = setup();
    engine.showNotice("first");
    await vi.advanceTimersByTimeAsync(3000);
    engine.showNotice("second");
    await vi.advanceTimersByTimeAsync(4000);
    expect(engine.state.notice).toBe("second");
    await vi.advanceTimersByTimeAsync(1000);
    expect(engine.state.notice).toBeNull();
  });
});

describe("the equalizer", () => {
  it("reloads a playing element it routes, at the same place, so the graph hears it", async () => {
    const { engine, services, active } = setup();
    const routed = new Set<unknown>();
    Object.assign(services.equalizer, {
      startResume: (el: unknown, bands: number[]) => bands.some(Boolean) && routed.add(el),
      isRouted: (el: unknown) => routed.has(el),
      isConnected: () => routed.size > 0,
      attach: () => {},
      applyBands: () => {},
    });
    engine.playTracks([track("a")], 0);
    await settle();
    const el = active();
    el.playTo(42, 100);
    const loads = el.loads;
    engine.setEQ("bass-boost");
    expect(el.loads).toBe(loads + 1);
    el.loadMetadata();
    expect(el.currentTime).toBe(42);
    expect(el.paused).toBe(false);
    // Routed once: later changes leave the source alone.
    engine.setEQ("vocal");
    expect(el.loads).toBe(loads + 1);
    expect(localStorage.getItem("velmor-eq-preset")).toBe("vocal");
  });
});

describe("signing out", () => {
  it("leaves nothing of the previous user's playback to play", async () => {
    const { engine, services, elements, opened } = setup();
    engine.playTracks([track("a", true), track("b", true)], 0);
    await settle();
    engine.signOut();
    expect(engine.state).toMatchObject({ queue: [], currentIndex: null, isPlaying: false, currentSignedUrl: null });
    expect(elements.every((el) => el.getAttribute("src") === null && el.paused)).toBe(true);
    expect(services.clearStreams).toHaveBeenCalled();
    // A URL cached before the sign-out is not reused.
    const before = opened.length;
    engine.playTracks([track("b", true)], 0);
    await settle();
    expect(opened.length).toBe(before + 1);
  });
});
