// The real program plays an encrypted track through its loopback server: a downloaded (local) copy
// and the backend's object (remote), with seeking, and the stream's bytes are exactly the audio;
// its decoder answers the same audio as blocks of float samples at the page's rate (what the
// player schedules), for the pages only; and a plain track of the backend opens as a stream too.
import { randomUUID } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchApp, stageUpload, type RunningApp } from "../lib/app";
import { signedInUser, signedUrl, type SignedInUser, type Standin } from "../lib/standin";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";
import { wavTone } from "../lib/tone";

let app: RunningApp;
let backend: Standin;
let user: SignedInUser;
const trackId = randomUUID();
const tone = wavTone(4);
let encryption: Record<string, unknown>;
let storagePath: string;

beforeAll(async () => {
  // On the ports the program was built with: a plain track plays only from its backend.
  backend = await startStandin({
    backendPort: Number(process.env.VELMOR_E2E_BACKEND_PORT ?? settings.backendPort),
    sitePort: Number(process.env.VELMOR_E2E_SITE_PORT ?? settings.sitePort),
    testEndpoints: true,
  });
  app = await launchApp();
  user = await signedInUser(backend, `listener-${Date.now()}@example.org`);
  await app.invoke("keys_prepare_setup", { userId: user.id, reset: false });
  await app.invoke("keys_commit_setup", { userId: user.id });
  await app.invoke("keys_finish_setup", { userId: user.id });

  const token = await stageUpload(app, tone);
  const finished = (
    await app.invoke("upload_finish", {
      args: { token, userId: user.id, trackId, supabaseUrl: backend.backendOrigin, anonKey: backend.anonKey, accessToken: user.accessToken },
    })
  ).ok as Record<string, any>;
  storagePath = finished.storage_path;
  encryption = {
    fileId: finished.file_id,
    keyId: finished.key_id,
    wrappedFileKey: finished.wrapped_file_key,
    chunkSize: finished.chunk_size,
    plaintextSize: finished.plaintext_size,
  };
});

afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

async function open(source: Record<string, unknown>) {
  const opened = await app.invoke("playback_open", { args: { userId: user.id, trackId, format: "wav", source, encryption } });
  expect(opened.err).toBeUndefined();
  const url = opened.ok as string;
  expect(url).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/s\/[A-Za-z0-9_-]+$/);
  return url;
}

// Plays the URL in an audio element of the page, seeks to 2.5 s, and reports what the element saw.
async function playAndSeek(url: string) {
  return app.session.executeAsync<{ duration: number; played: boolean; afterSeek: number; level: number; error: string | null }>(
    `const [url] = args;
     const audio = new Audio();
     audio.crossOrigin = "anonymous";
     audio.src = url;
     const once = (name) => new Promise((resolve) => audio.addEventListener(name, resolve, { once: true }));
     const failed = once("error").then(() => "media error " + (audio.error && audio.error.code));
     const timeout = (ms) => new Promise((resolve) => setTimeout(() => resolve("timeout"), ms));
     // Through an audio graph, as the equaliser does: a cross-origin answer without its CORS header
     // would come out silent.
     const context = new AudioContext();
     const analyser = context.createAnalyser();
     context.createMediaElementSource(audio).connect(analyser);
     analyser.connect(context.destination);
     await audio.play();
     await context.resume();
     const start = audio.currentTime;
     let level = 0;
     const samples = new Float32Array(analyser.fftSize);
     for (let i = 0; i < 12; i++) {
       await Promise.race([new Promise((r) => setTimeout(r, 50)), failed]);
       analyser.getFloatTimeDomainData(samples);
       for (const v of samples) level = Math.max(level, Math.abs(v));
     }
     const played = audio.currentTime > start;
     const seeked = once("seeked");
     audio.currentTime = 2.5;
     const outcome = await Promise.race([seeked, failed, timeout(10000)]);
     const result = { duration: audio.duration, played, afterSeek: audio.currentTime, level,
                      error: typeof outcome === "string" ? outcome : null };
     // The element's pipeline goes while the graph still takes its samples: an element left to the
     // collector after its context closed can deadlock the engine's media stack as it is torn down.
     audio.pause();
     audio.removeAttribute("src");
     audio.load();
     await context.close();
     return result;`,
    url,
  );
}

// A decoded block ("/d/", src/playback/pcm_wire.hpp): its head and its left channel.
function parseBlock(bytes: ArrayBuffer) {
  const view = new DataView(bytes);
  const frames = view.getUint32(12, true);
  const samples = new Float32Array(bytes, 48, frames * 2);
  return {
    magic: view.getUint32(0, true),
    rate: view.getUint32(8, true),
    frames,
    from: Number(view.getBigUint64(16, true)),
    next: Number(view.getBigUint64(24, true)),
    end: (view.getUint32(32, true) & 1) === 1,
    duration: view.getFloat64(40, true),
    left: Array.from({ length: frames }, (_, i) => samples[2 * i]),
  };
}

// The tone's samples as the decoder gives them back: each 16-bit sample as a float.
const toneSample = (frame: number) => tone.readInt16LE(44 + 2 * frame) / 32768;

describe("playback through the loopback server", () => {
  it("streams exactly the audio, whole and by ranges", async () => {
    const url = await open({ kind: "remote", url: await signedUrl(backend, user, "tracks", storagePath) });
    const whole = await fetch(url);
    expect(whole.status).toBe(200);
    expect(whole.headers.get("content-type")).toBe("audio/wav");
    expect(Buffer.from(await whole.arrayBuffer()).equals(tone)).toBe(true);

    const ranged = await fetch(url, { headers: { range: "bytes=100000-165555" } });
    expect(ranged.status).toBe(206);
    expect(ranged.headers.get("content-range")).toBe(`bytes 100000-165555/${tone.length}`);
    expect(Buffer.from(await ranged.arrayBuffer()).equals(tone.subarray(100000, 165556))).toBe(true);

    const beyond = await fetch(url, { headers: { range: `bytes=${tone.length}-` } });
    expect(beyond.status).toBe(416);
    expect((await fetch(url.replace(/\/s\/.*/, "/s/unknown-token"))).status).toBe(404);
  });

  it("plays and seeks a downloaded copy", async () => {
    const file = `${trackId}.velm`;
    const downloaded = await app.invoke("download_track", {
      args: { userId: user.id, trackId, url: await signedUrl(backend, user, "tracks", storagePath), file, track: { id: trackId } },
    });
    expect(downloaded.err).toBeUndefined();
    const result = await playAndSeek(await open({ kind: "local", file }));
    expect(result.error).toBeNull();
    expect(result.duration).toBeCloseTo(4, 1);
    expect(result.played).toBe(true);
    expect(result.level).toBeGreaterThan(0.1);
    expect(result.afterSeek).toBeGreaterThanOrEqual(2.4);
  });

  it("plays and seeks the backend's object", async () => {
    const result = await playAndSeek(await open({ kind: "remote", url: await signedUrl(backend, user, "tracks", storagePath) }));
    expect(result.error).toBeNull();
    expect(result.played).toBe(true);
    expect(result.afterSeek).toBeGreaterThanOrEqual(2.4);
  });

  it("decodes the stream into blocks at any frame, for the pages only", async () => {
    const url = await open({ kind: "remote", url: await signedUrl(backend, user, "tracks", storagePath) });
    const decoded = url.replace("/s/", "/d/");
    const ask = (query: string, headers: Record<string, string> = {}) => fetch(`${decoded}?${query}`, { headers });
    const first = await ask("lane=0&rate=44100&from=0&frames=4096&tempo=1", { origin: "app://localhost" });
    expect(first.status).toBe(200);
    expect(first.headers.get("access-control-allow-origin")).toBe("app://localhost");
    expect(first.headers.get("cache-control")).toBe("no-store");
    const block = parseBlock(await first.arrayBuffer());
    expect(block).toMatchObject({ magic: 0x4d435056, rate: 44_100, frames: 4096, from: 0, next: 4096, end: false });
    expect(block.duration).toBeCloseTo(4, 3);
    expect(block.left.every((v, i) => v === toneSample(i))).toBe(true);

    // Anywhere in the track, and to its very last frame.
    const later = parseBlock(await (await ask("lane=0&rate=44100&from=100000&frames=1000&tempo=1")).arrayBuffer());
    expect(later.left.every((v, i) => v === toneSample(100_000 + i))).toBe(true);
    const last = parseBlock(await (await ask("lane=1&rate=44100&from=176000&frames=4096&tempo=1")).arrayBuffer());
    expect(last).toMatchObject({ frames: 400, end: true, next: 176_400 });

    // At the page's rate, resampled.
    const resampled = parseBlock(await (await ask("lane=2&rate=48000&from=0&frames=48000&tempo=1")).arrayBuffer());
    expect(resampled.frames).toBe(48_000);

    expect((await ask("lane=0&rate=44100&from=0&frames=0&tempo=1")).status).toBe(400);
    expect((await fetch(decoded.replace(/\/d\/.*/, "/d/unknown-token") + "?lane=0&rate=44100&from=0&frames=10")).status).toBe(404);
  });

  it("opens a plain track of the backend as a stream, and no other address", async () => {
    const plainId = randomUUID();
    const path = `${user.id}/${plainId}.wav`;
    await fetch(`${backend.backendOrigin}/__test/storage/tracks/${path}`, { method: "PUT", headers: { "content-type": "audio/wav" }, body: new Uint8Array(tone) });
    const args = (url: string) => ({ args: { userId: user.id, trackId: plainId, format: "wav", source: { kind: "remote", url }, encryption: null } });
    const opened = await app.invoke("playback_open", args(await signedUrl(backend, user, "tracks", path)));
    expect(opened.err).toBeUndefined();
    const url = opened.ok as string;
    expect(url).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/s\//);
    expect(Buffer.from(await (await fetch(url)).arrayBuffer()).equals(tone)).toBe(true);
    const block = parseBlock(await (await fetch(`${url.replace("/s/", "/d/")}?lane=0&rate=44100&from=22050&frames=2000&tempo=1`)).arrayBuffer());
    expect(block.left.every((v, i) => v === toneSample(22_050 + i))).toBe(true);

    expect(await app.invoke("playback_open", args("https://elsewhere.example/track.wav"))).toEqual({ err: "Only the backend's tracks play from an address." });
  });

  it("answers the synced source's absence and a foreign key", async () => {
    expect(await app.invoke("playback_open", { args: { userId: user.id, trackId, format: "wav", source: { kind: "synced" }, encryption } })).toEqual({
      err: "This track's original file has moved or changed.",
    });
    const stranger = randomUUID();
    const refused = await app.invoke("playback_open", {
      args: { userId: stranger, trackId, format: "wav", source: { kind: "local", file: `${trackId}.velm` }, encryption },
    });
    expect(refused.err).toBeTruthy();
  });
});
