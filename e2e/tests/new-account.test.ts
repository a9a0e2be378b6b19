// A new account in the real program against the stand-in, as its user meets it: led to set up
// encryption right after sign-up, a profile that others see as private, an upload before the
// set-up that asks first and stores nothing until the user says yes, and the privacy settings
// that say so.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { eventually, launchApp, sleep, type RunningApp } from "../lib/app";
import { signUpThroughPages } from "../lib/signUp";
import type { Standin } from "../lib/standin";
import { wavTone } from "../lib/tone";
import { click, pageText, screenshot, startPagesBackend, trackRows, waitForText } from "./upload-session";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 180_000 });

const account = { email: "fresh.start@example.org", password: "Tr4ck-Vault-9", username: "fresh_start" };
const wav = wavTone(2, 520);

let app: RunningApp;
let backend: Standin;
let userId: string;

beforeAll(async () => {
  backend = await startPagesBackend();
  app = await launchApp();
});
afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

const where = () => app.session.execute<string>("return location.pathname;");
const storedObjects = () => backend.sql<{ name: string }>("select name from storage.objects where bucket_id = 'tracks' and name like $1", [`${userId}/%`]);

async function openFresh(route: string, expected: string) {
  await app.session.execute("window.__e2eLeft = true; location.href = arguments[0];", route);
  await eventually(() => app.session.execute<boolean>("return !window.__e2eLeft && document.readyState === 'complete';").catch(() => false), Boolean, 30_000);
  await waitForText(app, expected);
}

it("leads a fresh sign-up to the encryption page, with a profile others see as private", async () => {
  await signUpThroughPages(app, backend, account);
  expect(await eventually(where, (p) => /^\/encryption\/?$/.test(p), 20_000)).toMatch(/^\/encryption\/?$/);
  await waitForText(app, "Protect your music");
  await waitForText(app, "Not now");
  await screenshot(app, "new-account-encryption.png");

  [{ id: userId }] = await backend.sql<{ id: string }>("select id from auth.users where email = $1", [account.email]);
  const [row] = await backend.sql("select is_public, show_top_tracks, show_top_playlists, show_hours from public.profiles where id = $1", [userId]);
  expect(row).toEqual({ is_public: false, show_top_tracks: false, show_top_playlists: false, show_hours: false });
  const seen = await (await fetch(`${backend.siteOrigin}/api/public-profile/${account.username}`)).json();
  expect(seen).toMatchObject({ found: true, username: account.username, is_public: false, display_name: null, top_tracks: null, hours_listened: null });
});

it("asks before an upload that would be stored unencrypted, and stores nothing until the user says yes", async () => {
  await click(app, "button", "Not now");
  expect(await eventually(where, (p) => /^\/home\/?$/.test(p), 20_000)).toMatch(/^\/home\/?$/);

  await openFresh("/tracks/upload/", "Upload tracks");
  await waitForText(app, "Encryption isn't set up on this computer");
  const files = path.join(app.home, "to-upload");
  mkdirSync(files, { recursive: true });
  writeFileSync(path.join(files, "first take.wav"), wav);
  await app.session.sendKeys(await app.session.findElement('input[type="file"]'), path.join(files, "first take.wav"));
  await waitForText(app, "Upload 1 track");
  await screenshot(app, "new-account-upload-notice.png");

  await click(app, "button", "Upload 1 track");
  await waitForText(app, "Upload without encryption?");
  await waitForText(app, "This track will be stored unencrypted");
  await screenshot(app, "new-account-upload-question.png");
  await sleep(1500);
  expect(await trackRows(backend, userId)).toEqual([]);
  expect(await storedObjects()).toEqual([]);

  await click(app, "button", "Cancel");
  await sleep(1000);
  expect(await pageText(app)).not.toContain("Upload without encryption?");
  expect(await trackRows(backend, userId)).toEqual([]);

  await click(app, "button", "Upload 1 track");
  await waitForText(app, "Upload without encryption?");
  await click(app, "button", "Upload unencrypted");
  await eventually(where, (p) => /^\/tracks\/?$/.test(p), 30_000);
  const [track] = await trackRows(backend, userId);
  expect(track).toMatchObject({ original_filename: "first take.wav", encryption_version: null, storage_path: `${userId}/${track!.id}.wav` });
  expect(await storedObjects()).toEqual([{ name: `${userId}/${track!.id}.wav` }]);
});

it("shows the privacy settings off, says what each would show, and offers the unencrypted-upload choice", async () => {
  await openFresh("/settings/", "Others see only what you turn on here");
  const checked = (label: string) =>
    app.session.execute<string | null>(`const el = document.querySelector('[aria-label="' + arguments[0] + '"]'); return el && !el.disabled ? el.getAttribute("aria-checked") : null;`, label);
  for (const title of ["Public profile", "Show top tracks", "Show top playlists", "Show hours listened", "Upload without encryption on this computer"]) {
    expect(await eventually(() => checked(title), (v) => v !== null, 15_000), title).toBe("false");
  }
  await waitForText(app, "titles of encrypted tracks included");
  await app.session.execute(`document.querySelector('section[aria-label="Privacy"]').scrollIntoView({ block: "center" });`);
  await screenshot(app, "new-account-settings-privacy.png");
});
