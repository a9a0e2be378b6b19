import { describe, expect, it, vi } from "vitest";
import type { PlayerState } from "./engine";
import { bindMediaSession, positionState, runAction, sessionActions, trackMetadata, type SessionHost, type SessionPlayer } from "./mediaSession";
import type { QueueTrack } from "./types";

const track = (over: Partial<QueueTrack> = {}): QueueTrack => ({
  id: "t1",
  title: "Night Drive",
  artist: "The Aulos",
  storage_path: "u/t1.velm",
  format: "mp3",
  duration: 200,
  cover_art_url: "http://127.0.0.1:54321/storage/v1/object/public/covers/u/c.jpg",
  encryption_version: 1,
  web_storage_path: null,
  ...over,
});

class FakePlayer implements SessionPlayer {
  state = { queue: [track(), track({ id: "t2", title: "Second" })], currentIndex: 0, isPlaying: false, duration: 200, playbackRate: 1 } as unknown as PlayerState;
  position = 0;
  listeners = new Set<() => void>();
  positionListeners = new Set<() => void>();
  togglePlay = vi.fn(() => this.update({ isPlaying: !this.state.isPlaying }));
  seek = vi.fn((t: number) => this.moveTo(t));
  next = vi.fn();
  prev = vi.fn();
  getState = () => this.state;
  getPosition = () => this.position;
  subscribe = (l: () => void) => (this.listeners.add(l), () => void this.listeners.delete(l));
  subscribePosition = (l: () => void) => (this.positionListeners.add(l), () => void this.positionListeners.delete(l));
  update(patch: Partial<PlayerState>) {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }
  moveTo(t: number) {
    this.position = t;
    for (const l of this.positionListeners) l();
  }
}

function fakeSession() {
  const handlers = new Map<string, MediaSessionActionHandler | null>();
  const session = {
    metadata: null as MediaMetadata | null,
    playbackState: "none" as MediaSessionPlaybackState,
    setActionHandler: vi.fn((action: string, handler: MediaSessionActionHandler | null) => void handlers.set(action, handler)),
    setPositionState: vi.fn(),
  };
  return { session, handlers };
}

function bound(player = new FakePlayer()) {
  const { session, handlers } = fakeSession();
  let clock = 0;
  const desktop: { handler: ((action: string) => void) | null } = { handler: null };
  const host: SessionHost = {
    session: session as unknown as MediaSession,
    makeMetadata: (init) => init as unknown as MediaMetadata,
    setPlaying: vi.fn(),
    onDesktopAction: (handler) => ((desktop.handler = handler), () => (desktop.handler = null)),
    now: () => clock,
  };
  const unbind = bindMediaSession(player, host);
  return { player, session, handlers, host, desktop, unbind, tick: (ms: number) => (clock += ms) };
}

describe("the session's metadata", () => {
  it.each([
    ["a track with its cover", track(), { title: "Night Drive", artist: "The Aulos", album: "", artwork: [{ src: track().cover_art_url }] }],
    ["no artist, no cover", track({ artist: null, cover_art_url: null }), { title: "Night Drive", artist: "", album: "", artwork: [] }],
    ["a cover only the page can read", track({ cover_art_url: "blob:asset://localhost/1" }), { title: "Night Drive", artist: "The Aulos", album: "", artwork: [] }],
  ])("%s", (_name, entry, expected) => {
    expect(trackMetadata(entry)).toEqual(expected);
  });

  it("follows the current track and is cleared with the queue", () => {
    const { player, session } = bound();
    expect(session.metadata).toMatchObject({ title: "Night Drive" });
    player.update({ currentIndex: 1 });
    expect(session.metadata).toMatchObject({ title: "Second" });
    player.update({ queue: [], currentIndex: null });
    expect(session.metadata).toBeNull();
    expect(session.playbackState).toBe("none");
  });

  it.each([
    [{ duration: 200, playbackRate: 1 }, 250, { duration: 200, position: 200, playbackRate: 1 }],
    [{ duration: 200, playbackRate: 1.5 }, 12, { duration: 200, position: 12, playbackRate: 1.5 }],
    [{ duration: 0, playbackRate: 1 }, 3, null],
    [{ duration: NaN, playbackRate: 1 }, 3, null],
  ])("position state of %o at %d", (state, at, expected) => {
    expect(positionState(state, at)).toEqual(expected);
  });
});

describe("the session's actions", () => {
  it("registers every action the desktop offers", () => {
    const { handlers } = bound();
    expect([...handlers.keys()].sort()).toEqual([...sessionActions].sort());
  });

  it.each<[string, boolean, Partial<MediaSessionActionDetails>, (p: FakePlayer) => void]>([
    ["play", false, {}, (p) => expect(p.togglePlay).toHaveBeenCalledTimes(1)],
    ["play", true, {}, (p) => expect(p.togglePlay).not.toHaveBeenCalled()],
    ["pause", true, {}, (p) => expect(p.togglePlay).toHaveBeenCalledTimes(1)],
    ["pause", false, {}, (p) => expect(p.togglePlay).not.toHaveBeenCalled()],
    ["stop", true, {}, (p) => (expect(p.togglePlay).toHaveBeenCalledTimes(1), expect(p.seek).toHaveBeenCalledWith(0))],
    ["nexttrack", true, {}, (p) => expect(p.next).toHaveBeenCalledTimes(1)],
    ["previoustrack", true, {}, (p) => expect(p.prev).toHaveBeenCalledTimes(1)],
    ["seekto", true, { seekTime: 42 }, (p) => expect(p.seek).toHaveBeenCalledWith(42)],
    ["seekto", true, { seekTime: 900 }, (p) => expect(p.seek).toHaveBeenCalledWith(200)],
    ["seekto", true, {}, (p) => expect(p.seek).not.toHaveBeenCalled()],
    ["seekforward", true, {}, (p) => expect(p.seek).toHaveBeenCalledWith(60)],
    ["seekbackward", true, { seekOffset: 5 }, (p) => expect(p.seek).toHaveBeenCalledWith(45)],
    ["seekbackward", true, { seekOffset: 500 }, (p) => expect(p.seek).toHaveBeenCalledWith(0)],
  ])("%s while playing=%s %o", (action, playing, details, check) => {
    const player = new FakePlayer();
    player.state = { ...player.state, isPlaying: playing };
    player.position = 50;
    const { handlers } = bound(player);
    handlers.get(action)!({ action: action as MediaSessionAction, ...details });
    check(player);
  });

  it("runs the tray's Play/Pause and Next", () => {
    const { player, desktop } = bound();
    desktop.handler!("playpause");
    desktop.handler!("next");
    desktop.handler!("quit");
    expect(player.togglePlay).toHaveBeenCalledTimes(1);
    expect(player.next).toHaveBeenCalledTimes(1);
  });

  it("forgets its handlers when unbound", () => {
    const { handlers, unbind, desktop } = bound();
    unbind();
    expect([...handlers.values()].every((h) => h === null)).toBe(true);
    expect(desktop.handler).toBeNull();
  });

  it("runAction seeks within the track", () => {
    const player = new FakePlayer();
    player.position = 195;
    runAction(player, "seekforward");
    expect(player.seek).toHaveBeenCalledWith(200);
  });
});

describe("the playback and position state", () => {
  it("tells playing and paused to the session and the native side, once a change, from nothing playing at the start", () => {
    const { player, session, host } = bound();
    expect(session.playbackState).toBe("paused");
    player.update({ isPlaying: true });
    player.update({ volume: 0.5 });
    expect(session.playbackState).toBe("playing");
    player.update({ isPlaying: false });
    expect(vi.mocked(host.setPlaying).mock.calls).toEqual([[false], [true], [false]]);
  });

  it("lets the native side go when unbound while playing", () => {
    const { player, host, unbind } = bound();
    player.update({ isPlaying: true });
    unbind();
    expect(vi.mocked(host.setPlaying).mock.calls).toEqual([[false], [true], [false]]);
  });

  it("places the position after play, pause, seek and rate change, not as the clock runs", () => {
    const { player, session, tick } = bound();
    session.setPositionState.mockClear();
    player.update({ isPlaying: true });
    expect(session.setPositionState).toHaveBeenLastCalledWith({ duration: 200, position: 0, playbackRate: 1 });
    for (let s = 1; s <= 5; s++) {
      tick(1000);
      player.moveTo(s);
    }
    expect(session.setPositionState).toHaveBeenCalledTimes(1);
    player.seek(120);
    expect(session.setPositionState).toHaveBeenLastCalledWith({ duration: 200, position: 120, playbackRate: 1 });
    player.update({ playbackRate: 2 });
    expect(session.setPositionState).toHaveBeenLastCalledWith({ duration: 200, position: 120, playbackRate: 2 });
    tick(1000);
    player.moveTo(122);
    player.update({ isPlaying: false });
    expect(session.setPositionState).toHaveBeenCalledTimes(4);
    expect(session.setPositionState).toHaveBeenLastCalledWith({ duration: 200, position: 122, playbackRate: 2 });
  });
});

describe("the native side's hold on suspend, with the real engine", () => {
  it("is taken on play and let go on pause, at the queue's end and at sign-out", async () => {
    vi.useFakeTimers();
    const { engineRig, track: entry } = await import("@/testing/engineRig");
    const rig = engineRig({ seconds: { a: 12, b: 12 } });
    const engine = rig.engine;
    const { host } = bound(engine as unknown as FakePlayer);
    const said = () => vi.mocked(host.setPlaying).mock.calls.slice(1).map(([playing]) => playing);
    const settle = () => rig.run(0.4, 50);
    const queue = [entry("a", false, 12), entry("b", false, 12)];
    const steps: [string, () => unknown, boolean[]][] = [
      ["play", () => engine.playTracks(queue, 0), [true]],
      ["pause", () => engine.togglePlay(), [true, false]],
      ["play again", () => engine.togglePlay(), [true, false, true]],
      ["next track: still playing", () => rig.run(12, 50), [true, false, true]],
      ["the queue's end", () => rig.run(12, 50), [true, false, true, false]],
      ["play at the end", () => engine.playAt(1), [true, false, true, false, true]],
      ["sign-out", () => engine.signOut(), [true, false, true, false, true, false]],
    ];
    for (const [step, run, expected] of steps) {
      await run();
      await settle();
      expect(said(), step).toEqual(expected);
    }
    engine.stop();
    vi.useRealTimers();
  });
});
