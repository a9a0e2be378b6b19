// The program's window on the desktop: its class is the desktop entry's id; closing it while music
// plays hides it and the music goes on, and launching the program again shows it; with "Keep
// playing when the window is closed" off, closing ends the program, as Ctrl+Q always does; the
// Playback card's "Start Velmor when I log in" writes and removes the autostart entry; the window
// comes back where and as large as it was left.
import { spawn } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, beforeAll, afterAll, describe, expect, it } from "vitest";
import { binary, eventually, launchApp, paintedScreenshot, sleep, type RunningApp } from "../lib/app";
import { alive, askToClose, placeWindow, pressKeys, programPid, programWindow, windowClass, windowPlace, windowShown } from "../lib/desktop";
import { findPlayer } from "../lib/player";
import { entry, playerSession, type Listener, type Track } from "../lib/playerSession";
import { type Standin } from "../lib/standin";
import { wavTone } from "../lib/tone";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";

const backendPort = Number(process.env.VELMOR_E2E_BACKEND_PORT ?? settings.backendPort);
const sitePort = Number(process.env.VELMOR_E2E_SITE_PORT ?? settings.sitePort);
const appId = JSON.parse(readFileSync(path.join(__dirname, "..", "..", "config", "app.json"), "utf8")).identifier as string;

let backend: Standin;
let app: RunningApp | null = null;
let track: Track;
let listener: Listener;

// A program signed in as the listener, playing the long tone; its process and window.
async function playing() {
  app = await launchApp();
  const fixtures = playerSession(app, backend);
  if (!listener) {
    listener = await fixtures.makeUser("listener");
    track = await fixtures.plainTrack(listener, "Long Tone", wavTone(60, 440), 60);
  }
  await fixtures.openHome(listener);
  await fixtures.callPlayer("playTracks", [entry(track, 60)], 0, "tracks");
  const pid = programPid(app)!;
  expect(pid).not.toBeNull();
  const window = (await eventually(() => programWindow(app!, pid), (w) => w !== null, 10_000))!;
  expect(window).not.toBeNull();
  await playsOn(app);
  return { app, pid, window };
}

const clock = (running: RunningApp) =>
  running.session.execute<{ playing: boolean; time: number }>(`${findPlayer}
    const p = findPlayer(); return { playing: p.isPlaying, time: p.audioRef.current.currentTime };`);

// The player's clock runs on.
async function playsOn(running: RunningApp) {
  const first = await eventually(() => clock(running), (c) => c.playing && c.time > 0.1, 20_000);
  expect(first.playing).toBe(true);
  const later = await eventually(() => clock(running), (c) => c.time > first.time + 1, 10_000);
  expect(later.time, JSON.stringify([first, later])).toBeGreaterThan(first.time + 1);
}

async function ends(pid: number) {
  await eventually(async () => alive(pid), (up) => !up, 30_000);
  expect(alive(pid)).toBe(false);
}

beforeAll(async () => {
  backend = await startStandin({ backendPort, sitePort, testEndpoints: true });
}, 60_000);

afterEach(async () => {
  await app?.stop();
  app = null;
});

afterAll(async () => {
  await backend?.stop();
});

describe("the window on the desktop", () => {
  it("reports the desktop entry's id as its class; Start at login writes and removes the autostart entry", async () => {
    const { app: running, window } = await playing();
    expect(await windowClass(running, window)).toBe(`WM_CLASS(STRING) = "${appId}", "${appId}"`);

    await running.session.execute(`location.href = "/settings/";`);
    const label = "Start Velmor when I log in";
    const switchState = () =>
      running.session.execute<string | null>(`const b = document.querySelector('[role="switch"][aria-label="' + arguments[0] + '"]'); return b && b.getAttribute("aria-checked");`, label);
    await eventually(switchState, (s) => s === "false", 20_000);
    expect(await switchState()).toBe("false");
    const autostart = path.join(running.env.XDG_CONFIG_HOME!, "autostart", `${appId}.desktop`);
    expect(existsSync(autostart)).toBe(false);

    await running.session.execute(`document.querySelector('[role="switch"][aria-label="' + arguments[0] + '"]').click();`, label);
    await eventually(switchState, (s) => s === "true", 10_000);
    expect(existsSync(autostart)).toBe(true);
    expect(readFileSync(autostart, "utf8")).toContain(`Exec="${binary}" --hidden`);
    await running.session.execute(`document.querySelector('[role="switch"][aria-label="' + arguments[0] + '"]').scrollIntoView({ block: "center" });`, label);
    const shot = process.env.VELMOR_E2E_SCREENSHOTS;
    if (shot) writeFileSync(path.join(shot, "settings-desktop-switches.png"), await paintedScreenshot(running));

    await running.session.execute(`document.querySelector('[role="switch"][aria-label="' + arguments[0] + '"]').click();`, label);
    await eventually(switchState, (s) => s === "false", 10_000);
    expect(existsSync(autostart)).toBe(false);
  }, 180_000);

  it("hides on close while playing and plays on; a second launch shows it; Ctrl+Q ends the program", async () => {
    const { app: running, pid, window } = await playing();
    expect(await windowShown(running, window)).toBe(true);
    await askToClose(running, window);
    await eventually(() => windowShown(running, window), (shown) => !shown, 10_000);
    expect(await windowShown(running, window)).toBe(false);
    expect(alive(pid)).toBe(true);
    await playsOn(running);

    const second = spawn(binary, [], { env: running.env, stdio: "ignore" });
    const handedOver = await new Promise<number | null>((resolve) => second.on("exit", resolve));
    expect(handedOver).toBe(0);
    await eventually(() => windowShown(running, window), (shown) => shown, 10_000);
    expect(await windowShown(running, window)).toBe(true);
    await playsOn(running);

    // The place and size it is left at come back with the next start.
    await placeWindow(running, window, 120, 80, 1000, 700);
    await sleep(800);
    await pressKeys(running, window, "ctrl+q");
    await ends(pid);
    const again = spawn(binary, [], { env: running.env, stdio: "ignore" });
    try {
      const next = (await eventually(async () => programPid(running), (p) => p !== null && p !== pid, 10_000))!;
      const shown = (await eventually(() => programWindow(running, next), (w) => w !== null, 20_000))!;
      const place = await eventually(() => windowPlace(running, shown), (p) => p.width === 1000, 20_000);
      expect(place).toEqual({ x: 120, y: 80, width: 1000, height: 700 });
    } finally {
      again.kill();
    }
  }, 240_000);

  it("with Keep playing off, closing the window ends the program", async () => {
    const { app: running, pid, window } = await playing();
    const changed = await running.invoke("plugin:desktop|set_settings", { keepPlaying: false });
    expect(changed.ok).toEqual({ keepPlaying: false, startAtLogin: false });
    await sleep(200);
    await askToClose(running, window);
    await ends(pid);
  }, 180_000);
});
