// The playback part of the settings page in the real program against the stand-in: the crossfade
// slider, an equalizer preset and a custom curve drawn with pointer, keys and a double click; in
// a fresh document the player reads them back and its audio graph plays through those gains.
import { randomUUID } from "node:crypto";
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { eventually } from "../lib/app";
import { findPlayer } from "../lib/player";
import { wavTone } from "../lib/tone";
import { plainTrack, settingsSession, type SettingsSession, type User } from "./settings-session";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 180_000 });

let s: SettingsSession;
let user: User;
const trackId = randomUUID();

beforeAll(async () => {
  s = await settingsSession();
  user = await s.makeUser("eq");
  await plainTrack(s.backend, user, trackId, "Low Hum", wavTone(8, 220));
  await s.signIn(user);
});
afterAll(async () => s?.stop());

const stored = () =>
  s.run<Record<string, string | null>>(
    `return Object.fromEntries(["velmor-crossfade", "velmor-eq-preset", "velmor-eq-custom"].map((k) => [k, localStorage.getItem(k)]));`,
  );
const gains = () => s.run<string>(`return Array.from(document.querySelectorAll('[role="slider"]')).map((el) => el.getAttribute("aria-valuenow")).join(" ");`);

// A pointer press at a share of the slider's height from its top, dragged to another share.
const drag = (label: string, from: number, to: number) =>
  s.act(
    `const el = byLabel(arguments[0]);
     const r = el.getBoundingClientRect();
     const at = (type, share) => el.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 1, isPrimary: true, pointerType: "mouse", buttons: 1, clientX: r.left + r.width / 2, clientY: r.top + share * r.height }));
     at("pointerdown", arguments[1]); at("pointermove", (arguments[1] + arguments[2]) / 2); at("pointermove", arguments[2]); at("pointerup", arguments[2]);
     return true;`,
    label,
    from,
    to,
  );

it("keeps the crossfade, a preset and a custom curve", async () => {
  await s.open("/settings/", "Crossfade");
  await s.page.waitForText("Bass Boost");
  await s.fill("Crossfade seconds", "5");
  await eventually(() => s.run<string>(`return card("Playback").innerText;`), (t) => t.includes("5s"));
  await s.click("button", "Bass Boost");
  expect(await gains()).toBe("6 4 0 -1 -1");
  expect(await stored()).toMatchObject({ "velmor-crossfade": "5", "velmor-eq-preset": "bass-boost" });

  // Edits start from the preset's bands and make the curve the custom one.
  await drag("60 Hz", 0.2, 0.125);
  for (let i = 0; i < 2; i++) await s.act(`byLabel("1k Hz").dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowUp", bubbles: true })); return true;`);
  await s.act(`byLabel("250 Hz").dispatchEvent(new MouseEvent("dblclick", { bubbles: true })); return true;`);
  await drag("12k Hz", 0.5, 1.3);
  expect(await eventually(gains, (g) => g === "9 0 2 -1 -12")).toBe("9 0 2 -1 -12");
  expect(await s.run<string | null>(`return byText("button", "Custom").getAttribute("aria-pressed");`)).toBe("true");
  expect(await stored()).toEqual({ "velmor-crossfade": "5", "velmor-eq-preset": "custom", "velmor-eq-custom": "[9,0,2,-1,-12]" });
  await s.shoot("settings-playback", "Playback");
});

it("plays through the stored curve in a fresh document", async () => {
  await s.open("/settings/", "Crossfade");
  await s.page.waitForText("Bass Boost");
  expect(await s.run<string>(`return card("Playback").innerText;`)).toContain("5s");
  expect(await gains()).toBe("9 0 2 -1 -12");
  // Note every peaking band the page's audio graph makes.
  await s.run(`
    window.__bands = [];
    const make = AudioContext.prototype.createBiquadFilter;
    AudioContext.prototype.createBiquadFilter = function () { const f = make.call(this); window.__bands.push(f); return f; };`);
  const player = await s.run<{ crossfadeSecs: number; eqPreset: string; customBands: number[] }>(
    `${findPlayer} const p = findPlayer(); return { crossfadeSecs: p.crossfadeSecs, eqPreset: p.eqPreset, customBands: p.customBands };`,
  );
  expect(player).toEqual({ crossfadeSecs: 5, eqPreset: "custom", customBands: [9, 0, 2, -1, -12] });
  await s.run(
    `${findPlayer} findPlayer().playTracks([{ id: arguments[0], title: "Low Hum", artist: "Test Tones", storage_path: arguments[1], format: "wav", duration: 8, cover_art_url: null, encryption_version: null, web_storage_path: null }], 0, "tracks");`,
    trackId,
    `${user.id}/${trackId}.wav`,
  );
  const graph = await eventually(
    () =>
      s.run<{ bands: [number, number][]; playing: boolean }>(
        `${findPlayer} const a = findPlayer().audioRef.current;
         return { bands: window.__bands.map((f) => [f.frequency.value, f.gain.value]), playing: !!a && !a.paused && a.currentTime > 0.3 };`,
      ),
    (g) => g.playing && g.bands.length === 5,
    20_000,
  );
  expect(graph.bands).toEqual([[60, 9], [250, 0], [1000, 2], [4000, -1], [12000, -12]]);

  // A preset chosen during playback reaches the same filters.
  await s.click("button", "Treble Boost");
  const treble = await eventually(() => s.run<number[]>(`return window.__bands.map((f) => f.gain.value);`), (g) => g[4] === 6);
  expect(treble).toEqual([-1, 0, 0, 4, 6]);
  await s.run(`${findPlayer} findPlayer().togglePlay();`);
});
