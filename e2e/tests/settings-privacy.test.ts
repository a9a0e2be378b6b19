// Privacy and the featured track in the real program against the stand-in: what one user switches
// on the settings page, a second user sees on the first one's public page, where the featured
// track's preview plays and stops once the page is left.
import { randomUUID } from "node:crypto";
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { eventually, sleep } from "../lib/app";
import { wavTone } from "../lib/tone";
import { plainTrack, settingsSession, type SettingsSession, type User } from "./settings-session";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 180_000 });

let s: SettingsSession;
let owner: User;
let visitor: User;
const ids = { featured: randomUUID(), other: randomUUID() };

beforeAll(async () => {
  s = await settingsSession();
  owner = await s.makeUser("dj");
  visitor = await s.makeUser("fan");
  await plainTrack(s.backend, owner, ids.featured, "Night Drive", wavTone(8, 330));
  await plainTrack(s.backend, owner, ids.other, "Morning Run", wavTone(8, 440));
  await s.backend.sql("update public.profiles set display_name = 'DJ Owner', bio = 'Tapes from the night shift.' where id = $1", [owner.id]);
  // Listening of the owner's own, for the top tracks and the hours.
  for (let i = 0; i < 3; i++) await s.backend.sql("insert into public.user_play_events (user_id, track_id) values ($1, $2)", [owner.id, ids.other]);
  await s.signIn(owner);
});
afterAll(async () => s?.stop());

const privacy = async () =>
  (await s.backend.sql<Record<string, unknown>>("select is_public, show_top_tracks, show_top_playlists, show_hours, featured_track_id from public.profiles where id = $1", [owner.id]))[0];

const switchOn = (title: string) => s.run<string>(`return byLabel(arguments[0]).getAttribute("aria-checked");`, title);

async function flip(title: string, to: boolean) {
  await eventually(() => s.run<boolean>(`return !byLabel(arguments[0]).disabled;`, title), Boolean);
  await s.act(`byLabel(arguments[0]).click(); return true;`, title);
  expect(await eventually(() => switchOn(title), (v) => v === String(to))).toBe(String(to));
}

async function visit(as: User, expected: string) {
  await s.signOut();
  await s.signIn(as);
  await s.open(`/user/?id=${encodeURIComponent(owner.username)}`, expected);
}

const intro = "Others see only what you turn on here";

it("keeps a new account's profile private, and its page closed to others", async () => {
  expect(await privacy()).toMatchObject({ is_public: false, show_top_tracks: false, show_top_playlists: false, show_hours: false });
  await s.open("/settings/", intro);
  await eventually(() => s.run<boolean>(`return !byLabel("Public profile").disabled;`), Boolean);
  for (const title of ["Public profile", "Show top tracks", "Show top playlists", "Show hours listened"]) expect(await switchOn(title)).toBe("false");
  // The featured track is chosen in the page's own menu: its button opens the list of tracks.
  const featured = `document.querySelector('[aria-haspopup="listbox"][aria-label^="Featured track"]')`;
  await eventually(() => s.run<boolean>(`const el = ${featured}; return !!el && !el.disabled;`), Boolean);
  await s.act(`${featured}.click(); return true;`);
  await eventually(() => s.run<number>(`return document.querySelectorAll('[role="option"]').length;`), (n) => n === 3);
  await s.act(
    `const o = Array.from(document.querySelectorAll('[role="option"]')).find((el) => el.textContent.startsWith("Night Drive")); if (!o) return false;
     o.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 })); return true;`,
  );
  await s.page.waitForText("Featured on your profile.");
  expect(await privacy()).toMatchObject({ is_public: false, featured_track_id: ids.featured });

  await visit(visitor, "This profile is private.");
  const text = await s.page.pageText();
  expect(text).toContain(`@${owner.username}`);
  for (const hidden of ["Night Drive", "Tapes from the night shift.", "Hours Listened"]) expect(text).not.toContain(hidden);
});

it("shows what the owner lets others see, and plays the featured preview until the page is left", async () => {
  await s.signOut();
  await s.signIn(owner);
  await s.open("/settings/", intro);
  await flip("Public profile", true);
  await flip("Show hours listened", true);
  // The switch moves at once; the site stores it a moment later.
  const stored = await eventually(privacy, (p) => p.is_public === true && p.show_hours === true);
  expect(stored).toMatchObject({ is_public: true, show_top_tracks: false, show_hours: true, featured_track_id: ids.featured });
  await s.shoot("settings-privacy", "Privacy");

  await visit(visitor, "Night Drive");
  const text = await s.page.pageText();
  for (const shown of ["DJ Owner", "Tapes from the night shift.", "FEATURED", "Test Tones", "Hours Listened"]) expect(text).toContain(shown);
  expect(text).not.toContain("Top Tracks");
  expect(text).not.toContain("Morning Run");

  await s.run(`
    window.__played = [];
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () { window.__played.push(this); return play.call(this); };`);
  await s.act(`card("Featured").querySelector('button[aria-label="Play"]').click(); return true;`);
  const playing = await eventually(
    () => s.run<{ count: number; playing: boolean; src: string }>(`const a = window.__played[0]; return { count: window.__played.length, playing: !!a && !a.paused && a.currentTime > 0.3, src: a ? a.src : "" };`),
    (p) => p.playing,
    15_000,
  );
  expect(playing).toMatchObject({ count: 1, playing: true });
  expect(playing.src).toContain(ids.featured);
  expect(await s.run<boolean>(`return !!card("Featured").querySelector('button[aria-label="Pause"]');`)).toBe(true);
  await s.shoot("public-user");

  // Left through the page's own link: the document stays, the preview must not.
  await s.click("a", "‹ Search");
  await s.waitForPath("/search");
  const paused = () => s.run<boolean>(`return window.__played[0].paused;`);
  expect(await eventually(paused, Boolean)).toBe(true);
  await sleep(1000);
  expect(await paused()).toBe(true);
});
