// The program without its backend: a listener with one track available offline and one that is
// not. The backend stops while the program runs, then the program starts again without it: the
// library shows from the copy on this computer, the offline track plays, the other says why it
// cannot, search finds the kept track, changes are refused at once, and no page shows an empty
// library. The backend starts again (earlier access tokens no longer valid) and the program
// recovers without a restart. Screenshots go to $VELMOR_SHOTS (or a temporary folder).
import { randomUUID } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { eventually, launchApp, sleep, type RunningApp } from "../lib/app";
import { libraryDriver } from "../lib/libraryPages";
import { findPlayer } from "../lib/player";
import { entry, playerSession, type Listener, type Track } from "../lib/playerSession";
import { wavTone } from "../lib/tone";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";

vi.setConfig({ testTimeout: 240_000, hookTimeout: 240_000 });

const shots = process.env.VELMOR_SHOTS ?? path.join(tmpdir(), "velmor-offline-shots");
const dataDir = mkdtempSync(path.join(tmpdir(), "velmor-offline-standin-"));
const startBackend = () => startStandin({ backendPort: settings.backendPort, sitePort: settings.sitePort, testEndpoints: true, dataDir });

let backend: Awaited<ReturnType<typeof startStandin>> | null = null;
let app: RunningApp;
let page: ReturnType<typeof libraryDriver>;
let listener: Listener;
const tracks: Record<"kept" | "remote", Track> = {} as never;
const playlistName = "Night Drive";

interface Seen {
  id: string | null;
  playing: boolean;
  notice: string | null;
}
const seen = () =>
  app.session.execute<Seen>(`${findPlayer}
    const p = findPlayer(); const current = p.currentIndex === null ? null : p.queue[p.currentIndex];
    return { id: current ? current.id : null, playing: p.isPlaying && !p.audioRef.current.paused && p.audioRef.current.currentTime > 0, notice: p.notice };`);

async function until(accept: (s: Seen) => boolean, what: string, timeoutMs = 20_000) {
  const last = await eventually(seen, accept, timeoutMs);
  expect(accept(last), `${what}: ${JSON.stringify(last)}`).toBe(true);
}

const play = (t: Track) =>
  app.session.execute(`${findPlayer} const p = findPlayer(); p.audioRef.current.pause(); p.playTracks(arguments[0], 0, "tracks");`, [entry(t)]);

// A full load of the route, as a reload or a start shows it.
async function visit(route: string, expected: string, timeout = 15_000) {
  await app.session.execute(`location.href = arguments[0];`, route);
  return page.waitForText(expected, timeout);
}

async function stopBackend() {
  await backend?.stop();
  backend = null;
}

beforeAll(async () => {
  mkdirSync(shots, { recursive: true });
  backend = await startBackend();
  app = await launchApp();
  page = libraryDriver(app, shots);
  const fixtures = playerSession(app, backend);
  listener = await fixtures.makeUser("offline");
  tracks.kept = await fixtures.encryptedTrack(listener, "Harbor Lights", wavTone(8, 330));
  tracks.remote = await fixtures.plainTrack(listener, "Remote Hills", wavTone(8, 440));
  await fixtures.downloadOffline(listener, tracks.kept);
  await backend.sql("insert into public.playlists (id, user_id, name) values ($1, $2, $3)", [randomUUID(), listener.id, playlistName]);
  await fixtures.openHome(listener);
  // Each page read once with the backend there, so the copy on this computer holds it.
  await visit("/tracks/", "Remote Hills", 30_000);
  await page.waitForText("Harbor Lights");
  await page.goTo("/playlists", playlistName);
  await page.goTo("/home", "Harbor Lights");
  await sleep(1_500);
});

afterAll(async () => {
  await app?.stop();
  await stopBackend();
  rmSync(dataDir, { recursive: true, force: true });
});

it("with the backend stopped while it runs, shows the kept library marked Offline, and plays only what is on this computer", async () => {
  await stopBackend();
  await page.goTo("/playlists", playlistName);
  await page.waitForText("Offline", 10_000);
  const playlists = await page.pageText();
  expect(playlists).not.toContain("No playlists yet");
  expect(playlists).not.toContain("Couldn't load");

  await page.goTo("/tracks", "Harbor Lights");
  const rows = await page.waitForText("Not available offline", 10_000);
  expect(rows).toContain("Remote Hills");
  await page.shoot("offline-tracks-running");

  await play(tracks.remote);
  await until((s) => (s.notice ?? "").includes("isn't on this computer"), "the refusal of a track not on this computer", 5_000);
  await play(tracks.kept);
  await until((s) => s.id === tracks.kept.id && s.playing, "the offline track playing");
});

it("started again without the backend, shows the library from the local copy within seconds and finds the kept track", async () => {
  await app.stop({ keepHome: true });
  const home = { home: app.home, env: app.env };
  const started = Date.now();
  app = await launchApp([], undefined, home);
  page = libraryDriver(app, shots);
  await page.waitForText("Harbor Lights", 10_000);
  const shownAfter = Date.now() - started;
  console.log(`start to the kept library shown, backend stopped (ms, with the driver's start): ${shownAfter}`);
  const text = await page.waitForText("Offline", 10_000);
  expect(text).not.toContain("Couldn't load");
  expect(await page.currentPath()).not.toContain("sign-in");

  await page.goTo("/search", "Search");
  await page.act(`const input = document.querySelector("input"); if (!input) return false; type(input, "harbor"); return true;`);
  await page.waitForText("Harbor Lights", 5_000);
  await page.shoot("offline-search");

  await play(tracks.kept);
  await until((s) => s.id === tracks.kept.id && s.playing, "the offline track playing after the restart");
});

it("refuses a change at once while offline", async () => {
  const refused = await app.session.executeAsync<string>(`
    const started = Date.now();
    try {
      const r = await fetch("/api/playlists", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ name: "x" }) });
      return "answered " + r.status;
    } catch (e) {
      return (Date.now() - started < 1000 ? "at once: " : "late: ") + e.message;
    }`);
  expect(refused).toBe("at once: You're offline");
});

it("with the backend back, recovers without a restart: fresh pages, and a track that is not offline plays", async () => {
  backend = await startBackend();
  await backend.sql("insert into public.playlists (id, user_id, name) values ($1, $2, $3)", [randomUUID(), listener.id, "Back Online"]);
  // The program notices by itself within its back-off.
  await eventually(page.pageText, (t) => !t.includes("Offline"), 40_000);
  await page.goTo("/playlists", "Back Online");
  expect(await page.currentPath()).not.toContain("sign-in");
  await play(tracks.remote);
  await until((s) => s.id === tracks.remote.id && s.playing, "the remote track playing after the backend came back", 30_000);
  await page.shoot("back-online");
});
