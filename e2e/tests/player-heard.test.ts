// The player as a listener hears it: the session's sound server is recorded while the real program
// plays, and the recording is measured. A start of the offline encrypted copy must be heard, as the
// track's own tone, soon after `playAt`, every time; and what it plays never reaches the disk.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { eventually, launchApp, openFiles, sleep, type RunningApp } from "../lib/app";
import { type Standin } from "../lib/standin";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";
import { findPlayer } from "../lib/player";
import { entry, playerSession, type Track } from "../lib/playerSession";
import { rate, record, type Heard } from "../lib/sound";
import { wavTone } from "../lib/tone";

const backendPort = Number(process.env.VELMOR_E2E_BACKEND_PORT ?? settings.backendPort);
const sitePort = Number(process.env.VELMOR_E2E_SITE_PORT ?? settings.sitePort);

let app: RunningApp;
let backend: Standin;
let fixtures: ReturnType<typeof playerSession>;
let offline: Track;
const toneHz = 330;
const startBoundMs = 3000;

beforeAll(async () => {
  backend = await startStandin({ backendPort, sitePort, testEndpoints: true });
  app = await launchApp();
  fixtures = playerSession(app, backend);
  const listener = await fixtures.makeUser("listener");
  offline = await fixtures.encryptedTrack(listener, "Offline Tone", wavTone(8, toneHz));
  await fixtures.downloadOffline(listener, offline);
  await fixtures.openHome(listener);
}, 240_000);

afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

const element = () =>
  app.session.execute<{ paused: boolean; time: number; playing: boolean }>(`${findPlayer}
    const p = findPlayer(); const a = p.audioRef.current;
    return { paused: a.paused, time: a.currentTime, playing: p.isPlaying };`);

// The tone's pitch from the median spacing of its rising zero crossings over a stretch of the
// recording (a dropout on a busy machine leaves one long spacing, not a wrong pitch).
function pitch(heard: Heard, fromMs: number, toMs: number): number {
  const rises: number[] = [];
  for (let i = heard.indexAt(fromMs) + 1; i < heard.indexAt(toMs); i++) if (heard.samples[i - 1] < 0 && heard.samples[i] >= 0) rises.push(i);
  const spacings = rises.slice(1).map((r, k) => r - rises[k]).sort((a, b) => a - b);
  return spacings.length ? rate / spacings[Math.floor(spacings.length / 2)] : 0;
}

describe("what the listener hears", () => {
  it("hears the offline copy's tone soon after playAt, start after start", async () => {
    // The queue is loaded once; each start below is a fresh start of its only entry.
    await fixtures.callPlayer("setVolume", 1);
    await fixtures.callPlayer("playTracks", [entry(offline)], 0, "tracks");
    await eventually(element, (e) => !e.paused && e.time > 0.1, 20_000);
    await fixtures.callPlayer("togglePlay");
    await eventually(element, (e) => e.paused, 5000);
    await sleep(300);

    const delays: number[] = [];
    for (let round = 0; round < 5; round++) {
      const { heard, result: calledAt } = await record(async () => {
        const at = await app.session.execute<number>(`${findPlayer}
          const at = performance.timeOrigin + performance.now();
          // When the element's events came, for a failure's message.
          const marks = (window.__marks = {});
          const a = findPlayer().audioRef.current;
          for (const n of ["playing", "waiting", "canplay", "loadedmetadata", "play"]) a.addEventListener(n, () => (marks[n] ??= performance.timeOrigin + performance.now() - at), { once: true });
          const poll = setInterval(() => { if (a.currentTime > 0) { marks.moved = performance.timeOrigin + performance.now() - at; marks.state = [a.readyState, a.networkState]; clearInterval(poll); } }, 2);
          setTimeout(() => clearInterval(poll), 10_000);
          findPlayer().playAt(0);
          return at;`);
        await eventually(element, (e) => !e.paused && e.time > 0.5, 5000);
        return at;
      }, 200);
      await fixtures.callPlayer("togglePlay");
      await eventually(element, (e) => e.paused, 5000);
      await sleep(300);

      // Silent until the call, so that what follows is this start's.
      expect(heard.firstSound(heard.startMs), `round ${round}: sound before playAt`).toBeGreaterThanOrEqual(calledAt);
      const soundAt = heard.firstSound(calledAt);
      expect(soundAt, `round ${round}: nothing heard in ${(heard.endMs - calledAt).toFixed(0)} ms after playAt`).not.toBeNull();
      const delay = soundAt! - calledAt;
      delays.push(delay);
      // A stalled start stands for good, or until the player nudges it; a busy machine alone takes
      // well under this.
      if (delay >= startBoundMs) {
        const marks = await app.session.execute("return window.__marks");
        expect(delay, `round ${round}: heard ${delay.toFixed(0)} ms after playAt; the element's events (ms): ${JSON.stringify(marks)}`).toBeLessThan(startBoundMs);
      }
      // What is heard is the track: its tone, from the start on.
      expect(Math.abs(pitch(heard, soundAt!, soundAt! + 400) - toneHz), `round ${round}: pitch`).toBeLessThan(10);
      expect(heard.rms(soundAt!, soundAt! + 400), `round ${round}: level`).toBeGreaterThan(0.1);
    }
    const sorted = [...delays].sort((a, b) => a - b);
    console.log(`playAt to sound, offline encrypted (ms): ${delays.map((d) => d.toFixed(0)).join(", ")}; median ${sorted[2].toFixed(0)}`);
  }, 120_000);

  it("keeps the decrypted audio off the disk while it plays", async () => {
    // WebKit's media stack would copy what it plays to an unlinked file of its own in /var/tmp.
    const held = new Set<string>();
    await fixtures.callPlayer("playAt", 0);
    const end = Date.now() + 3000;
    const trace: number[] = [];
    while (Date.now() < end) {
      for (const file of openFiles(app)) if (file.startsWith("/var/tmp/") || /WebKit-Media/.test(file)) held.add(file);
      if (process.env.PROBE) trace.push((await element()).time);
      await sleep(50);
    }
    if (process.env.PROBE) console.log("trace", trace.map((t) => t.toFixed(2)).join(" "));
    expect((await element()).time, "it played").toBeGreaterThan(0.5);
    await fixtures.callPlayer("togglePlay");
    expect([...held]).toEqual([]);
  });
});
