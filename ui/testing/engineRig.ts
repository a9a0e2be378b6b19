// The real engine over the test stand-ins of fakeAudio.ts, for the tests of the engine, the media
// session and the player bar: every track the program opens is a stream the fake decoded route
// knows, and `run` moves the page's timers and the context's clock together.
import { vi } from "vitest";
import { PlayerEngine, type PlayerServices } from "@/lib/player/engine";
import { FakeContext, FakeElement, fakeDecoder } from "./fakeAudio";
import type { QueueTrack } from "@/lib/player/types";

export const track = (id: string, encrypted = false, duration = 100): QueueTrack => ({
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

export interface RigOptions {
  // Seconds of each track's audio (100 unless named).
  seconds?: Record<string, number>;
  // What opening a track answers, where not a stream of the program.
  urls?: Record<string, string | null>;
  // Tracks whose address is a plain signed one (opened as a stream through openStream).
  plain?: string[];
  rate?: number;
  user?: string | null;
}

// The services over the stand-ins, and the means to move them.
export function fakeServices(options: RigOptions = {}) {
  FakeContext.made = [];
  FakeElement.made = [];
  const decoder = fakeDecoder();
  const opened: string[] = [];
  const seconds = options.seconds ?? {};
  const rate = options.rate ?? 1000;
  const user = { id: options.user === undefined ? "user-1" : options.user };
  const streamOf = (id: string) => {
    const n = opened.filter((o) => o === id).length;
    const token = `${id}-s${n}`.padEnd(16, "x");
    decoder.add(token, seconds[id] ?? 100);
    return `http://127.0.0.1:9/s/${token}`;
  };
  const services = {
    openForPlayback: vi.fn(async (id: string): Promise<string | null> => {
      opened.push(id);
      if (options.urls && id in options.urls) return options.urls[id];
      if (options.plain?.includes(id)) return `https://store.test/tracks/${id}.mp3?token=${opened.length}`;
      return streamOf(id);
    }),
    openStream: vi.fn(async (t: QueueTrack, url: string): Promise<string | null> => (url.startsWith("https://store.test/") ? streamOf(t.id) : null)),
    createContext: () => new FakeContext(rate) as unknown as AudioContext,
    fetchBlock: decoder.fetchBlock,
    keeper: {
      createElement: () => new FakeElement() as unknown as HTMLAudioElement,
      makeUrl: (bytes: Uint8Array) => `blob:silence-${bytes.length}`,
      releaseUrl: vi.fn(),
    },
    recordRecentPlay: vi.fn(),
    recordPlayEvent: vi.fn(),
    clearStreams: vi.fn(),
    userId: () => user.id,
    random: () => 0.3,
  } satisfies PlayerServices;
  const ctx = () => FakeContext.made[FakeContext.made.length - 1];
  // Moves the timers and the clock together, `stepMs` at a time.
  const run = async (secs: number, stepMs = 10) => {
    const steps = Math.round((secs * 1000) / stepMs);
    for (let i = 0; i < steps; i++) {
      ctx()?.advance(stepMs / 1000);
      await vi.advanceTimersByTimeAsync(stepMs);
    }
  };
  // The token of the stream of a track's `n`-th opening (from 1).
  const tokenOf = (id: string, n = 1) => `${id}-s${n}`.padEnd(16, "x");
  const keeper = () => FakeElement.made[0];
  return { services, decoder, opened, ctx, run, tokenOf, keeper, user };
}

export function engineRig(options: RigOptions = {}) {
  const rig = fakeServices(options);
  return { ...rig, engine: new PlayerEngine(rig.services) };
}

export type Rig = ReturnType<typeof engineRig>;
