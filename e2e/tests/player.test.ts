// The player of the real program against the stand-in: a signed-in listener's queue of an offline
// encrypted copy, a remote encrypted track and a plain remote track plays through, with crossfade,
// seeking, next and previous, repeat, shuffle, the sleep timer, mute and volume; a track shared
// with the listener plays through its grant, and one without a grant does not; what played last is
// back after a restart, paused where it stood. (What these sound like is player-heard.test.ts.)
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { eventually, launchApp, paintedScreenshot, type RunningApp } from "../lib/app";
import { type Standin } from "../lib/standin";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";
import { findPlayer } from "../lib/player";
import { entry, playerSession, type Listener, type Track } from "../lib/playerSession";
import { wavTone } from "../lib/tone";

// The program talks to the stand-in on the ports it was built with.
const backendPort = Number(process.env.VELMOR_E2E_BACKEND_PORT ?? settings.backendPort);
const sitePort = Number(process.env.VELMOR_E2E_SITE_PORT ?? settings.sitePort);

let app: RunningApp;
let backend: Standin;
let fixtures: ReturnType<typeof playerSession>;
const tracks: Record<string, Track> = {};

const callPlayer = (method: string, ...args: unknown[]) => fixtures.callPlayer(method, ...args);

interface Seen {
  id: string | null;
  index: number | null;
  playing: boolean;
  url: string | null;
  time: number;
  duration: number;
  paused: boolean;
  muted: boolean;
  volume: number;
  repeat: string;
  shuffle: boolean;
  notice: string | null;
  src: string;
  sleepTimer: number | null;
  // For a failure's message: the engine's latest events.
  trace: string[];
}
const seen = () =>
  app.session.execute<Seen>(`${findPlayer}
    const p = findPlayer(); const a = p.audioRef.current;
    const current = p.currentIndex === null ? null : p.queue[p.currentIndex];
    return { id: current ? current.id : null, index: p.currentIndex, playing: p.isPlaying, url: p.currentSignedUrl, time: a.currentTime, duration: a.duration,
             paused: a.paused, muted: a.muted, volume: a.volume, repeat: p.repeatMode, shuffle: p.isShuffle, notice: p.notice,
             src: a.getAttribute("src") || "", sleepTimer: p.sleepTimer, trace: a.trace.slice(-12) };`);

async function until(accept: (s: Seen) => boolean, what: string, timeoutMs = 20_000) {
  const last = await eventually(seen, accept, timeoutMs);
  expect(accept(last), `${what}: ${JSON.stringify(last)}`).toBe(true);
  return last;
}

const clickButton = (label: string) =>
  app.session.execute<boolean>(
    `const b = document.querySelector('[aria-label="' + arguments[0] + '"]'); if (!b) return false; b.click(); return true;`,
    label,
  );

// Starts a list and waits until its entry plays from the beginning. What played before is paused
// late in its track first, so that it cannot pass for the new start.
async function play(list: Track[], index = 0) {
  await app.session.execute(`${findPlayer}
    const a = findPlayer().audioRef.current;
    a.pause();
    if (a.getAttribute("src")) a.currentTime = 6;`);
  await callPlayer("playTracks", list.map((t) => entry(t)), index, "tracks");
  await until(
    (s) => s.id === list[index].id && s.url !== null && s.src === s.url && s.playing && !s.paused && s.time > 0.05 && s.time < 2,
    `start of ${list[index].title}`,
  );
}

beforeAll(async () => {
  backend = await startStandin({ backendPort, sitePort, testEndpoints: true });
  app = await launchApp();
  fixtures = playerSession(app, backend);
  const listener: Listener = await fixtures.makeUser("listener");
  const owner = await fixtures.makeUser("owner");

  tracks.offline = await fixtures.encryptedTrack(listener, "Offline Tone", wavTone(8, 330));
  tracks.remote = await fixtures.encryptedTrack(listener, "Remote Tone", wavTone(8, 440));
  tracks.plain = await fixtures.plainTrack(listener, "Plain Tone", wavTone(8, 220));
  tracks.shared = await fixtures.encryptedTrack(owner, "Shared Tone", wavTone(8, 550));
  tracks.locked = await fixtures.encryptedTrack(owner, "Locked Tone", wavTone(8, 660));
  // Bytes that are no audio, stored as a plain MP3 and as an encrypted track (as tracks stored
  // before the upload page read its files may be).
  const junk = Buffer.from("These seventeen bytes and more are not audio of any kind.");
  tracks.junk = await fixtures.plainTrack(listener, "Junk Bytes", junk, 8, "mp3");
  tracks.sealedJunk = await fixtures.encryptedTrack(listener, "Sealed Junk", junk);
  await fixtures.downloadOffline(listener, tracks.offline);

  // Both owner tracks are shared with the listener; only the first has its key grant.
  for (const t of [tracks.shared, tracks.locked]) {
    await backend.sql(`insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status) values ($1, $2, $3, 'accepted')`, [
      t.id,
      owner.id,
      listener.id,
    ]);
  }
  const [grant] = (
    await app.invoke("grants_wrap", {
      userId: owner.id,
      items: [
        {
          trackId: tracks.shared.id,
          fileId: tracks.shared.row.file_id,
          keyId: tracks.shared.row.key_id,
          wrappedFileKey: tracks.shared.row.wrapped_file_key,
          recipientUserId: listener.id,
          recipientKeyId: listener.keyId,
          recipientPublicKey: listener.publicKey,
        },
      ],
    })
  ).ok as Record<string, unknown>[];
  await backend.sql(
    `insert into public.track_key_grants (track_id, file_id, recipient_user_id, recipient_key_id, wrapped_key, granter_user_id)
     values ($1, $2, $3, $4, $5, $6)`,
    [grant.track_id, grant.file_id, grant.recipient_user_id, grant.recipient_key_id, grant.wrapped_key, owner.id],
  );

  await fixtures.openHome(listener);
}, 240_000);

afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

describe("the player in the real program", () => {
  it("plays the queue through with crossfades, from the offline copy, the remote stream and the plain URL", async () => {
    await callPlayer("setCrossfade", 2);
    await play([tracks.offline, tracks.remote, tracks.plain]);
    const first = await seen();
    expect(first.url).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/s\//);

    // The bar shows the track, its times and the waveform.
    const bar = await eventually(
      () => app.session.execute<{ text: string; waveform: boolean }>(
        `const bar = document.querySelector('[data-testid="player-bar"]');
         return { text: bar ? bar.innerText : "", waveform: !!document.querySelector('[data-testid="waveform"] canvas') };`,
      ),
      (b) => b.waveform && b.text.includes("0:08"),
      15_000,
    );
    expect(bar.text).toContain("Offline Tone");
    expect(bar.text).toContain("Test Tones");
    expect(bar.waveform).toBe(true);

    // Each change happens while the outgoing track still plays: a crossfade, not a cut.
    for (const [index, kind] of [
      [1, /^http:\/\/127\.0\.0\.1:\d+\/s\//],
      [2, /\/storage\/v1\/object\/sign\/tracks\//],
    ] as const) {
      await callPlayer("seek", 5);
      const swapped = await until((s) => s.index === index, `crossfade into ${index}`, 15_000);
      expect(swapped.url).toMatch(kind);
      expect(swapped.time).toBeLessThan(2);
      expect(swapped.playing).toBe(true);
    }
    await callPlayer("seek", 7.5);
    await until((s) => s.index === 2 && !s.playing, "the end of the queue");
    await callPlayer("setCrossfade", 0);
  });

  it("seeks from the waveform, goes next and previous by the three-second rule, repeats and shuffles", async () => {
    await play([tracks.offline, tracks.remote, tracks.plain]);
    const sought = await app.session.execute<boolean>(
      `const w = document.querySelector('[data-testid="waveform"]');
       if (!w) return false;
       const r = w.getBoundingClientRect();
       w.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, clientX: r.left + r.width * 0.5, clientY: r.top + 2 }));
       window.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
       return true;`,
    );
    expect(sought).toBe(true);
    await until((s) => s.time >= 3.9 && s.time < 6, "seek to the middle");

    expect(await clickButton("Next")).toBe(true);
    await until((s) => s.index === 1 && s.time > 0.05 && s.time < 3, "next");
    await callPlayer("seek", 4);
    await until((s) => s.time >= 4, "past three seconds");
    expect(await clickButton("Previous")).toBe(true);
    await until((s) => s.index === 1 && s.time < 1, "previous after 3 s restarts");
    expect(await clickButton("Previous")).toBe(true);
    await until((s) => s.index === 0 && !s.paused, "previous within 3 s goes back");

    // Repeat all: the end of the last entry starts the first.
    expect(await clickButton("Repeat: off")).toBe(true);
    await callPlayer("playAt", 2);
    await until((s) => s.index === 2 && !s.paused && s.time > 0.05, "last entry");
    await callPlayer("seek", 7.6);
    await until((s) => s.index === 0 && s.playing, "repeat all wraps");
    expect(await clickButton("Repeat: all")).toBe(true);
    expect(await clickButton("Repeat: one")).toBe(true);

    expect(await clickButton("Shuffle")).toBe(true);
    await until((s) => s.shuffle, "shuffle on");
    expect(await clickButton("Next")).toBe(true);
    const shuffled = await until((s) => s.index !== 0 && s.playing && !s.paused, "shuffled next");
    expect([1, 2]).toContain(shuffled.index);
    expect(await clickButton("Shuffle")).toBe(true);
  });

  it("mutes, sets the volume, and pauses at the sleep timer's end", async () => {
    await play([tracks.remote]);
    expect(await clickButton("Mute")).toBe(true);
    await until((s) => s.muted, "muted");
    expect(await clickButton("Unmute")).toBe(true);
    await app.session.executeAsync(
      `const s = document.querySelector('[role="slider"][aria-label="Volume"]');
       for (let i = 0; i < 4; i++) {
         s.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true }));
         await new Promise((r) => setTimeout(r, 30));
       }`,
    );
    await until((s) => !s.muted && Math.abs(s.volume - 0.8) < 0.001, "volume 0.8");

    // Twelve seconds, the track repeating: the timer counts down, the last ten fade (heard in
    // player-heard.test.ts), then the player pauses, its volume as it was.
    expect(await clickButton("Repeat: off")).toBe(true);
    expect(await clickButton("Repeat: all")).toBe(true);
    await callPlayer("setSleepTimer", 0.2);
    await callPlayer("seek", 0);
    const counting = await until((s) => s.sleepTimer !== null && s.sleepTimer <= 10, "the last ten seconds", 15_000);
    expect(counting.paused).toBe(false);
    const stopped = await until((s) => s.paused && !s.playing, "sleep pause", 15_000);
    expect(stopped.volume).toBeCloseTo(0.8, 3);
    expect(stopped.sleepTimer).toBeNull();
    expect(stopped.index).toBe(0);
    expect(await clickButton("Repeat: one")).toBe(true);
    await callPlayer("setVolume", 1);
  }, 60_000);

  it("plays a shared track through its grant, and refuses one without", async () => {
    await play([tracks.shared]);
    expect((await seen()).url).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/s\//);
    await callPlayer("togglePlay");

    await callPlayer("playTracks", [entry(tracks.locked)], 0, "tracks");
    const refused = await until((s) => s.notice !== null, "the notice");
    expect(refused.notice).toBe("Couldn't play “Locked Tone”. The owner hasn't unlocked this track for you yet. It will play once they next open Velmor.");
    const pill = await app.session.execute<string>(`const p = document.querySelector('[role="status"]'); return p ? p.innerText : "";`);
    expect(pill).toContain("The owner hasn't unlocked this track for you yet.");
    // The refused track never became the current one: the shared track stays loaded, paused.
    expect(refused.id).toBe(tracks.shared.id);
    expect(refused.paused).toBe(true);
  });

  it("passes over tracks that are no audio with a notice naming each, counts no play of them, and stops when none is left", async () => {
    const playsOf = async (id: string) => (await backend.sql(`select 1 from public.user_play_events where track_id = $1`, [id])).length;
    await callPlayer("playTracks", [entry(tracks.junk), entry(tracks.sealedJunk), entry(tracks.plain)], 0, "tracks");
    const moved = await until((s) => s.id === tracks.plain.id && s.playing && s.time > 0.05, "the plain track after the two that are no audio");
    expect(moved.notice, moved.trace.join("\n")).toBe("Couldn't play “Sealed Junk”. Its file can't be read as audio.");
    expect(moved.trace.join("\n")).toContain(`${tracks.junk.id} cannot be played`);
    await eventually(() => playsOf(tracks.plain.id), (n) => n > 0, 10_000);
    expect(await playsOf(tracks.junk.id)).toBe(0);
    expect(await playsOf(tracks.sealedJunk.id)).toBe(0);

    await callPlayer("playTracks", [entry(tracks.junk), entry(tracks.sealedJunk)], 0, "tracks");
    const stopped = await until((s) => s.notice !== null && s.notice.includes("No track in the queue"), "the stop");
    expect(stopped.notice).toBe("Couldn't play “Sealed Junk”. Its file can't be read as audio. No track in the queue can be played.");
    expect(stopped.playing).toBe(false);
    const shots = process.env.VELMOR_E2E_SCREENSHOTS;
    if (shots) writeFileSync(path.join(shots, "player-unplayable.png"), await paintedScreenshot(app));
    const pill = await app.session.execute<string>(`const p = document.querySelector('[role="status"]'); return p ? p.innerText : "";`);
    expect(pill).toContain("Sealed Junk");
    // At rest: no start is tried again.
    const last = (await seen()).trace.at(-1);
    await new Promise((r) => setTimeout(r, 2000));
    const after = await seen();
    expect(after.playing).toBe(false);
    expect(after.trace.at(-1)).toBe(last);
  });

  it("has what played last back after a restart, paused where it stood", async () => {
    await play([tracks.offline, tracks.remote]);
    await callPlayer("playAt", 1);
    await until((s) => s.index === 1 && s.playing && s.time > 0.05, "the second entry");
    await callPlayer("seek", 5);
    await until((s) => s.time >= 5, "at five seconds");
    const shots = process.env.VELMOR_E2E_SCREENSHOTS;
    if (shots) writeFileSync(path.join(shots, "player-playing.png"), await paintedScreenshot(app));
    await callPlayer("togglePlay");
    const left = await until((s) => !s.playing, "paused");

    await app.stop({ keepHome: true });
    app = await launchApp([], undefined, { home: app.home, env: app.env });
    fixtures = playerSession(app, backend);
    const back = await eventually(
      () =>
        app.session.execute<{ id: string; index: number; playing: boolean; time: number; paused: boolean; bar: string } | null>(`${findPlayer}
          const p = findPlayer(); if (!p || p.currentIndex === null) return null;
          const bar = document.querySelector('[data-testid="player-bar"]');
          const a = p.audioRef.current; const current = p.queue[p.currentIndex];
          return { id: current.id, index: p.currentIndex, playing: p.isPlaying, time: a.currentTime, paused: a.paused, bar: bar ? bar.innerText : "" };`),
      (s) => s !== null && s.bar.includes("Remote Tone"),
      30_000,
    );
    expect(back).toMatchObject({ id: tracks.remote.id, index: 1, playing: false, paused: true });
    expect(back!.time).toBeCloseTo(left.time, 1);
    if (shots) writeFileSync(path.join(shots, "player-restored.png"), await paintedScreenshot(app));
    // It plays on from there.
    await callPlayer("togglePlay");
    await until((s) => s.playing && s.time > left.time + 0.3 && s.time < left.time + 3, "playing on from where it stood");
    await callPlayer("togglePlay");
  }, 120_000);

  it("leaves nothing playable after a sign-out", async () => {
    await play([tracks.remote]);
    const stream = (await seen()).url!;
    await app.session.execute(`window.dispatchEvent(new Event("velmor:signed-out"));`);
    const after = await until((s) => s.index === null && !s.playing && s.src === "", "cleared");
    expect(after.url).toBeNull();
    expect((await fetch(stream)).status).toBe(404);
    // Nor does what played last come back for anyone.
    expect(await app.session.execute<string[]>(`return Object.keys(localStorage).filter((k) => k.startsWith("velmor-last-played-"));`)).toEqual([]);
  });
});
