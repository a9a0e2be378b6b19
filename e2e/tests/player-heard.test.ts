// The player as a listener hears it: the session's sound server is recorded while the real program
// plays, and the recording is measured. A start of the offline encrypted copy is heard, as the
// track's own tone, within 150 ms of `playAt`, every time; one track follows another without a gap
// (WAV, FLAC, and MP3 and AAC whose encoder delay and padding the files name); a crossfade overlaps
// the two without clipping; the bass boost raises 60 Hz against 4 kHz; volume and mute scale the
// level; the sleep timer fades to nothing; and what plays never reaches the disk.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { eventually, launchApp, openFiles, sleep, type RunningApp } from "../lib/app";
import { type Standin } from "../lib/standin";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";
import { findPlayer } from "../lib/player";
import { entry, playerSession, type Track } from "../lib/playerSession";
import { record, silenceLevel, type Heard } from "../lib/sound";
import { encodedTone, wavMix, wavTone } from "../lib/tone";

const backendPort = Number(process.env.VELMOR_E2E_BACKEND_PORT ?? settings.backendPort);
const sitePort = Number(process.env.VELMOR_E2E_SITE_PORT ?? settings.sitePort);

let app: RunningApp;
let backend: Standin;
let fixtures: ReturnType<typeof playerSession>;
let offline: Track;
const pairs: Record<string, [Track, Track]> = {};
let mix: Track;
let steady: Track;
const toneHz = 330;
const nextHz = 550;
const pairSecs = 4;
// playAt to the first sound of the track.
const startBoundMs = 150;
// A boundary may go without sound at most this long.
const gapBoundMs = 20;
const formats = ["wav", "flac", "mp3", "m4a"] as const;

beforeAll(async () => {
  backend = await startStandin({ backendPort, sitePort, testEndpoints: true });
  app = await launchApp();
  fixtures = playerSession(app, backend);
  const listener = await fixtures.makeUser("listener");
  offline = await fixtures.encryptedTrack(listener, "Offline Tone", wavTone(8, toneHz));
  await fixtures.downloadOffline(listener, offline);
  for (const format of formats) {
    const tone = (hz: number) => (format === "wav" ? wavTone(pairSecs, hz) : encodedTone(format, pairSecs, hz));
    pairs[format] = [
      await fixtures.plainTrack(listener, `Low ${format}`, tone(toneHz), pairSecs, format),
      await fixtures.plainTrack(listener, `High ${format}`, tone(nextHz), pairSecs, format),
    ];
  }
  mix = await fixtures.plainTrack(listener, "Low And High", wavMix(20, [[60, 0.3], [4000, 0.3]]), 20);
  steady = await fixtures.plainTrack(listener, "Steady Tone", wavTone(40, 440), 40);
  await fixtures.openHome(listener);
}, 300_000);

afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

interface Seen {
  paused: boolean;
  time: number;
  playing: boolean;
  index: number | null;
}
const seen = () =>
  app.session.execute<Seen>(`${findPlayer}
    const p = findPlayer(); const a = p.audioRef.current;
    return { paused: a.paused, time: a.currentTime, playing: p.isPlaying, index: p.currentIndex };`);

const engineTrace = () =>
  app.session.execute<string[]>(`${findPlayer} return findPlayer().audioRef.current.trace.slice(-40);`).then((t) => t.join("\n"));

async function until(accept: (s: Seen) => boolean, what: string, timeoutMs = 20_000) {
  const last = await eventually(seen, accept, timeoutMs);
  if (!accept(last)) expect.fail(`${what}: ${JSON.stringify(last)}; the engine's trace:\n${await engineTrace()}`);
  return last;
}

// Calls the player and answers the page's wall-clock time of the call.
const callAt = (method: string, ...args: unknown[]) =>
  app.session.execute<number>(
    `${findPlayer} const at = Date.now(); findPlayer()[arguments[0]](...arguments[1]); return at;`,
    method,
    args,
  );

async function stopPlaying() {
  const s = await seen();
  if (s.playing) await fixtures.callPlayer("togglePlay");
  await until((x) => !x.playing, "paused");
  await sleep(200);
}

const db = (ratio: number) => 20 * Math.log10(ratio);

describe("what the listener hears", () => {
  it("hears the offline copy's tone within 150 ms of playAt, start after start", async () => {
    await fixtures.callPlayer("setVolume", 1);
    await fixtures.callPlayer("setCrossfade", 0);
    // The queue is loaded once; each start below is a fresh start of its only entry.
    await fixtures.callPlayer("playTracks", [entry(offline)], 0, "tracks");
    await until((e) => e.playing && e.time > 0.3, "the first start");
    await stopPlaying();

    const delays: number[] = [];
    const traces: string[] = [];
    let dropouts = 0;
    // A start that comes late while the sound server's own streams ran dry is the machine's, as at a
    // boundary: that round is played again, twice in the whole test at most.
    let replays = 0;
    for (let round = 0; round < 6; round++) {
      const { heard, result: calledAt } = await record(async () => {
        const at = await callAt("playAt", 0);
        await until((e) => e.playing && e.time > 0.5, `round ${round}`, 5000);
        return at;
      }, 200);
      await stopPlaying();
      const trace = await engineTrace();

      // Silent until the call, so that what follows is this start's.
      expect(heard.firstSound(heard.startMs), `round ${round}: sound before playAt`).toBeGreaterThanOrEqual(calledAt);
      const soundAt = heard.firstSound(calledAt);
      expect(soundAt, `round ${round}: nothing heard in ${(heard.endMs - calledAt).toFixed(0)} ms after playAt`).not.toBeNull();
      if (soundAt! - calledAt >= startBoundMs && heard.explained(calledAt, soundAt!) && replays < 2) {
        replays++;
        console.log(`round ${round}: heard ${(soundAt! - calledAt).toFixed(0)} ms after playAt beside the sound server's underruns; played again`);
        round--;
        continue;
      }
      delays.push(soundAt! - calledAt);
      traces.push(trace);
      // What is heard is the track: its tone, from the start on, without a dropout.
      expect(Math.abs(heard.pitch(soundAt!, soundAt! + 400) - toneHz), `round ${round}: pitch`).toBeLessThan(10);
      expect(heard.rms(soundAt!, soundAt! + 400), `round ${round}: level`).toBeGreaterThan(0.1);
      // A dropout the sound server does not explain (a stream of its own that ran dry) is the player's.
      expect(heard.unexplainedSilences(soundAt! + 5, soundAt! + 400, gapBoundMs), `round ${round}: a dropout`).toEqual([]);
      dropouts += heard.dropouts.length;
    }
    const sorted = [...delays].sort((a, b) => a - b);
    console.log(`playAt to sound, offline encrypted (ms): ${delays.map((d) => d.toFixed(0)).join(", ")}; median ${sorted[3].toFixed(0)}; the sound server's underruns: ${dropouts}`);
    for (const [round, delay] of delays.entries()) expect(delay, `round ${round}: heard ${delay.toFixed(0)} ms after playAt; the engine's trace:\n${traces[round]}`).toBeLessThan(startBoundMs);
  }, 120_000);

  it.each(formats)("goes from one %s track to the next without a gap", async (format) => {
    const [low, high] = pairs[format];
    // A dropout of the machine that falls on the boundary hides it: the pair is played again.
    for (let attempt = 1; ; attempt++) {
      const { heard, result: calledAt } = await record(async () => {
        const at = await callAt("playTracks", [entry(low, pairSecs), entry(high, pairSecs)], 0, "tracks");
        await until((e) => e.index === 1 && e.time > 1, "the second track", 20_000);
        return at;
      }, 200);
      await stopPlaying();
      const trace = await engineTrace();
      const soundAt = heard.firstSound(calledAt);
      expect(soundAt, "the first track is heard").not.toBeNull();
      // Nothing goes silent that the sound server does not explain, from the start through the
      // boundary.
      const end = soundAt! + pairSecs * 1000 + 900;
      const unexplained = heard.unexplainedSilences(soundAt! + 5, end, gapBoundMs).map((q) => `${(q.fromMs - soundAt!).toFixed(0)}..${(q.toMs - soundAt!).toFixed(0)} ms`);
      expect(unexplained, `${format}: dropouts after the first sound; the engine's trace:\n${trace}`).toEqual([]);
      // The boundary: four seconds of sound in. A dropout of the sound server before it either
      // held the rest back (the boundary moves later by it) or, where the engine's output kept to
      // its clock, dropped what it cut (the boundary stays): it is the one where the tones change.
      const before = heard.silences(soundAt! + 5, soundAt! + pairSecs * 1000 - 50, 0.5).reduce((sum, q) => sum + q.toMs - q.fromMs, 0);
      const tonesAround = (at: number) => [heard.pitch(at - 500, at - 100), heard.pitch(at + 100, at + 500)];
      const changesAt = (at: number) => {
        const [from, to] = tonesAround(at);
        return Math.abs(from - toneHz) < 10 && Math.abs(to - nextHz) < 15;
      };
      const held = soundAt! + pairSecs * 1000 + before;
      const boundary = changesAt(held) || before === 0 ? held : soundAt! + pairSecs * 1000;
      const [fromHz, toHz] = tonesAround(boundary);
      expect(Math.abs(fromHz - toneHz), `the first track before (${before.toFixed(0)} ms of dropouts before the boundary)`).toBeLessThan(10);
      expect(Math.abs(toHz - nextHz), `the second track after (${before.toFixed(0)} ms of dropouts before the boundary)`).toBeLessThan(15);
      const gap = heard.longestSilence(boundary - 60, boundary + 60);
      console.log(`${format} boundary: longest silence ${gap.toFixed(1)} ms (attempt ${attempt}; the sound server's underruns: ${heard.dropouts.length})`);
      if (gap < gapBoundMs) break;
      expect(heard.explained(boundary - 60, boundary + 60), `${format}: ${gap.toFixed(1)} ms of silence at the boundary; the engine's trace:\n${trace}`).toBe(true);
      expect(attempt, `${format}: the machine's dropouts fell on the boundary ${attempt} times`).toBeLessThan(3);
    }
  }, 90_000);

  it("overlaps the two tracks over a crossfade without clipping", async () => {
    const [low, high] = pairs.wav;
    await fixtures.callPlayer("setCrossfade", 2);
    const { heard, result: calledAt } = await record(async () => {
      const at = await callAt("playTracks", [entry(low, pairSecs), entry(high, pairSecs)], 0, "tracks");
      await until((e) => e.index === 1 && e.time > 2.5, "the second track", 20_000);
      return at;
    }, 100);
    await stopPlaying();
    await fixtures.callPlayer("setCrossfade", 0);
    const trace = await engineTrace();
    const recorded = `recorded ${(heard.startMs - calledAt).toFixed(0)}..${(heard.endMs - calledAt).toFixed(0)} ms from playTracks, its peak ${heard.peak(heard.startMs, heard.endMs).toFixed(3)}`;
    const first = heard.firstSound(calledAt);
    expect(first, `the first track is heard (${recorded}); the engine's trace:\n${trace}`).not.toBeNull();
    const soundAt = first!;
    const fadeStart = soundAt + (pairSecs - 2) * 1000;
    const fadeEnd = soundAt + pairSecs * 1000;
    const mid = (fadeStart + fadeEnd) / 2;
    // Before the fade only the first tone, in its middle both at about half, after it the second.
    const before = heard.toneLevel(fadeStart - 600, fadeStart - 100, toneHz);
    const lowMid = heard.toneLevel(mid - 150, mid + 150, toneHz);
    const highMid = heard.toneLevel(mid - 150, mid + 150, nextHz);
    const after = heard.toneLevel(fadeEnd + 100, fadeEnd + 600, nextHz);
    console.log(`crossfade levels: before ${before.toFixed(3)}, middle ${lowMid.toFixed(3)} + ${highMid.toFixed(3)}, after ${after.toFixed(3)}`);
    const levels = `heard from ${(soundAt - calledAt).toFixed(0)} ms after playTracks (${recorded}); the engine's trace:\n${trace}`;
    expect(lowMid / before, levels).toBeGreaterThan(0.3);
    expect(lowMid / before, levels).toBeLessThan(0.7);
    expect(highMid / after, levels).toBeGreaterThan(0.3);
    expect(highMid / after, levels).toBeLessThan(0.7);
    expect(heard.toneLevel(fadeStart - 600, fadeStart - 100, nextHz)).toBeLessThan(before * 0.05);
    // The sum never goes past either tone's own peak (0.37 of full scale): nothing clips.
    expect(heard.peak(fadeStart - 200, fadeEnd + 200)).toBeLessThan(0.45);
    expect(heard.unexplainedSilences(fadeStart - 200, fadeEnd + 200, gapBoundMs)).toEqual([]);
  }, 60_000);

  it("raises 60 Hz against 4 kHz with the bass boost", async () => {
    await fixtures.callPlayer("setEQ", "flat");
    await fixtures.callPlayer("playTracks", [entry(mix, 20)], 0, "tracks");
    await until((e) => e.playing && e.time > 0.5, "the two tones");
    const measure = async () => {
      const { heard } = await record(() => sleep(1200));
      const from = heard.startMs + 100;
      const to = heard.endMs - 100;
      return { low: heard.medianToneLevel(from, to, 60), high: heard.medianToneLevel(from, to, 4000) };
    };
    const flat = await measure();
    await fixtures.callPlayer("setEQ", "bass-boost");
    await sleep(100);
    const boosted = await measure();
    await fixtures.callPlayer("setEQ", "flat");
    await stopPlaying();
    const raised = db(boosted.low / boosted.high) - db(flat.low / flat.high);
    console.log(`bass boost: 60 Hz against 4 kHz raised by ${raised.toFixed(1)} dB (${JSON.stringify({ flat, boosted })})`);
    // +6 dB at 60 Hz and -1 dB at 4 kHz: about 7 dB.
    expect(raised).toBeGreaterThan(5);
    expect(raised).toBeLessThan(9);
  }, 60_000);

  it("halves the level at half the volume, and is silent muted", async () => {
    await fixtures.callPlayer("setVolume", 1);
    await fixtures.callPlayer("playTracks", [entry(steady, 40)], 0, "tracks");
    await until((e) => e.playing && e.time > 0.5, "the steady tone");
    const { heard, result: marks } = await record(async () => {
      await sleep(800);
      const half = await callAt("setVolume", 0.5);
      await sleep(800);
      const muted = await callAt("toggleMute");
      await sleep(800);
      const unmuted = await callAt("toggleMute");
      await sleep(800);
      return { half, muted, unmuted };
    });
    await stopPlaying();
    await fixtures.callPlayer("setVolume", 1);
    const full = heard.medianRms(marks.half - 600, marks.half - 100);
    const half = heard.medianRms(marks.half + 150, marks.muted - 100);
    const back = heard.medianRms(marks.unmuted + 150, marks.unmuted + 650);
    console.log(`volume: full ${full.toFixed(3)}, half ${half.toFixed(3)} (${db(half / full).toFixed(2)} dB), unmuted ${back.toFixed(3)}`);
    expect(Math.abs(db(half / full) + 6.02)).toBeLessThan(0.5);
    expect(heard.peak(marks.muted + 150, marks.unmuted - 50)).toBeLessThan(silenceLevel / 32768);
    expect(Math.abs(db(back / half))).toBeLessThan(0.5);
  }, 60_000);

  it("fades over the sleep timer's last ten seconds to nothing, and pauses", async () => {
    // A dropout of the machine during the fade (the sound server's own streams ran dry) hides its
    // levels: the fade is heard again, once.
    for (let attempt = 1; ; attempt++) {
      await fixtures.callPlayer("playTracks", [entry(steady, 40)], 0, "tracks");
      await until((e) => e.playing && e.time > 0.5, "the steady tone");
      const { heard, result: setAt } = await record(async () => {
        // Twelve seconds: the last ten fade.
        const at = await callAt("setSleepTimer", 0.2);
        await until((e) => !e.playing, "the sleep timer's pause", 20_000);
        return at;
      }, 500);
      const fadeFrom = setAt + 2000;
      const end = setAt + 12_000;
      const level = (fromS: number) => heard.medianRms(fadeFrom + fromS * 1000, fadeFrom + fromS * 1000 + 500);
      const full = heard.medianRms(setAt + 500, setAt + 1500);
      const steps = [0.5, 2.5, 4.5, 6.5, 8.5].map((s) => level(s) / full);
      console.log(`sleep fade, level against full: ${steps.map((v) => v.toFixed(2)).join(", ")} (attempt ${attempt}; the sound server's underruns: ${heard.dropouts.length})`);
      if (attempt < 2 && heard.explained(setAt, end)) continue;
      checkFade(heard, steps, end);
      return;
    }
  }, 90_000);

  function checkFade(heard: Heard, steps: number[], end: number) {
    // Linear from full to nothing: 0.95..0.15 in the middles of those half seconds, give or take.
    [0.925, 0.725, 0.525, 0.325, 0.125].forEach((expected, i) => expect(Math.abs(steps[i] - expected), `at ${i}`).toBeLessThan(0.12));
    const last = heard.lastSound(heard.endMs);
    expect(last === null || last < end + 300, `sound until ${last}`).toBe(true);
    expect(heard.peak(end + 300, heard.endMs)).toBeLessThan(silenceLevel / 32768);
  }

  it("keeps the decrypted audio off the disk while it plays", async () => {
    // WebKit's media stack would copy what an element plays to an unlinked file in /var/tmp.
    const held = new Set<string>();
    await fixtures.callPlayer("playTracks", [entry(offline)], 0, "tracks");
    const end = Date.now() + 3000;
    while (Date.now() < end) {
      for (const file of openFiles(app)) if (file.startsWith("/var/tmp/") || /WebKit-Media/.test(file)) held.add(file);
      await sleep(50);
    }
    expect((await seen()).time, "it played").toBeGreaterThan(0.5);
    await stopPlaying();
    expect([...held]).toEqual([]);
  });
});

