// The program as the desktop's media controls see it: while a track plays, the MPRIS player that
// WebKit publishes from the page's Media Session shows its title and artist to playerctl, and
// playerctl's pause, play, next, previous and position act on the player; the desktop portal holds
// off suspend while it plays and is let go on pause.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { eventually, launchApp, type RunningApp } from "../lib/app";
import { type Standin } from "../lib/standin";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";
import { startFakePortal, type FakePortal } from "../lib/fakePortal";
import { findPlayer } from "../lib/player";
import { entry, playerSession, type Track } from "../lib/playerSession";
import { wavTone } from "../lib/tone";

const backendPort = Number(process.env.VELMOR_E2E_BACKEND_PORT ?? settings.backendPort);
const sitePort = Number(process.env.VELMOR_E2E_SITE_PORT ?? settings.sitePort);
const run = promisify(execFile);

let app: RunningApp;
let backend: Standin;
let fixtures: ReturnType<typeof playerSession>;
let portal: FakePortal;
const tracks: Track[] = [];

async function ourPlayer(): Promise<string | undefined> {
  const players = await run("playerctl", ["--list-all"], { env: app.env }).then(
    (r) => r.stdout.split("\n").filter(Boolean),
    () => [] as string[],
  );
  return players[0];
}

// playerctl against the program's player; an empty answer while there is none.
async function playerctl(...args: string[]): Promise<string> {
  const ours = await ourPlayer();
  if (!ours) return "";
  return run("playerctl", ["--player", ours, ...args], { env: app.env }).then(
    (r) => r.stdout.trim(),
    (e) => `error: ${(e as { stderr?: string }).stderr ?? e}`,
  );
}

interface Seen {
  index: number | null;
  playing: boolean;
  time: number;
}
const seen = () =>
  app.session.execute<Seen>(`${findPlayer}
    const p = findPlayer(); return { index: p.currentIndex, playing: p.isPlaying, time: p.audioRef.current.currentTime };`);

async function until(accept: (s: Seen) => boolean, what: string, timeoutMs = 20_000) {
  const last = await eventually(seen, accept, timeoutMs);
  if (!accept(last)) expect.fail(`${what}: ${JSON.stringify(last)}; ${await publishedState()}`);
  return last;
}

// What WebKit publishes from: the page's Media Session and the silent element it follows, and the
// players the desktop sees.
async function publishedState(): Promise<string> {
  const page = await app.session.execute<unknown>(`${findPlayer}
    const a = findPlayer().audioRef.current; const e = a.session; const m = navigator.mediaSession;
    return { session: e && { paused: e.paused, readyState: e.readyState, networkState: e.networkState, time: e.currentTime,
                              duration: e.duration, error: e.error && e.error.code },
             metadata: m.metadata && m.metadata.title, state: m.playbackState, trace: a.trace.slice(-30) };`);
  const players = await run("playerctl", ["--list-all"], { env: app.env }).then((r) => r.stdout.trim(), () => "");
  return `players ${players}; ${JSON.stringify(page)}`;
}

async function answers(args: string[], accept: (text: string) => boolean, what: string) {
  const last = await eventually(() => playerctl(...args), accept, 15_000);
  if (!accept(last)) expect.fail(`${what}: ${last}; ${await publishedState()}`);
  return last;
}

// A command from the desktop's controls and what the player does after it.
async function fromDesktop(args: string[], accept: (s: Seen) => boolean, what: string) {
  const sent = await playerctl(...args);
  const last = await eventually(seen, accept, 20_000);
  if (!accept(last)) expect.fail(`${what}: ${JSON.stringify(last)}; playerctl ${args.join(" ")} answered "${sent}"; ${await publishedState()}`);
  return last;
}

beforeAll(async () => {
  backend = await startStandin({ backendPort, sitePort, testEndpoints: true });
  portal = await startFakePortal();
  app = await launchApp();
  fixtures = playerSession(app, backend);
  const listener = await fixtures.makeUser("listener");
  for (const [title, pitch] of [["First Tone", 330], ["Second Tone", 440], ["Third Tone", 550]] as const) {
    tracks.push(await fixtures.plainTrack(listener, title, wavTone(30, pitch), 30));
  }
  await fixtures.openHome(listener);
}, 240_000);

afterAll(async () => {
  await app?.stop();
  await backend?.stop();
  portal?.stop();
});

// The portal's requests that hold off suspend and are not closed.
function heldRequests(): string[] {
  const held = new Set<string>();
  for (const call of portal.calls()) {
    const [kind, ...rest] = call.split(" ");
    if (kind === "Inhibit") {
      expect(rest[0], call).toBe("4");
      expect(rest.slice(2).join(" "), call).toBe("Playing music");
      held.add(rest[1]);
    }
    if (kind === "Close") held.delete(rest[0]);
  }
  return [...held];
}

async function holds(count: number, what: string) {
  const last = await eventually(async () => heldRequests(), (held) => held.length === count, 10_000);
  expect(last.length, `${what}: ${portal.calls().join("; ")}`).toBe(count);
}

describe("the desktop's media controls", () => {
  it("show the playing track and drive the player", async () => {
    await fixtures.callPlayer("playTracks", tracks.map((t) => entry(t, 30)), 1, "tracks");
    await until((s) => s.index === 1 && s.playing && s.time > 0.1, "the second track plays");

    await answers(["metadata", "--format", "{{title}}|{{artist}}"], (t) => t === "Second Tone|Test Tones", "metadata");
    await answers(["status"], (t) => t === "Playing", "status while playing");
    await holds(1, "suspend held off while playing");

    // What the desktop names the player by.
    const name = `org.mpris.MediaPlayer2.${await ourPlayer()}`;
    const property = async (key: string) =>
      (
        await run("gdbus", ["call", "--session", "--dest", name, "--object-path", "/org/mpris/MediaPlayer2", "--method",
          "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2", key], { env: app.env })
      ).stdout.trim();
    // WebKit's web process publishes the player and leaves its DesktopEntry empty; the identity is
    // the program's name.
    expect(await property("Identity")).toBe("(<'Velmor'>,)");

    await fromDesktop(["pause"], (s) => !s.playing, "paused from the desktop");
    await answers(["status"], (t) => t === "Paused", "status when paused");
    await holds(0, "let go on pause");
    await fromDesktop(["play"], (s) => s.playing, "playing again from the desktop");
    await holds(1, "held again on play");

    // The element lands on the nearest point it can seek to, a little before the asked second.
    await fromDesktop(["position", "20"], (s) => s.time >= 19 && s.time < 25, "seek from the desktop");
    await answers(["position"], (t) => Number(t) >= 19 && Number(t) < 25, "the position follows the seek");

    await fromDesktop(["next"], (s) => s.index === 2 && s.playing, "next from the desktop");
    await answers(["metadata", "title"], (t) => t === "Third Tone", "metadata of the next track");
    await fromDesktop(["previous"], (s) => s.index === 1 && s.playing, "previous from the desktop");
  });
});
