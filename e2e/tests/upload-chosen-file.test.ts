// A file chosen on the upload page goes to the native side whole, as a form the engine reads from
// the disk itself, and the native side posts it as the link takes it (the stored bytes are checked
// in upload.test.ts, whose files take the same road). Here: a file that changed on the disk between
// being chosen and being uploaded is refused with the reason, and nothing of it is stored.
import { appendFileSync, mkdirSync, readdirSync, truncateSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { eventually, launchApp, type RunningApp } from "../lib/app";
import type { Standin } from "../lib/standin";
import { wavTone } from "../lib/tone";
import { click, createPageUser, openAs, screenshot, trackRows, waitForText, startPagesBackend, type PageUser } from "./upload-session";

let app: RunningApp;
let backend: Standin;
let user: PageUser;
let files: string;

beforeAll(async () => {
  backend = await startPagesBackend();
  app = await launchApp();
  user = await createPageUser(backend, app, true);
  files = path.join(app.home, "to-upload");
  mkdirSync(files);
}, 120_000);

afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

it.each([
  ["grew", (file: string) => appendFileSync(file, Buffer.alloc(70_000, 1))],
  ["shrank", (file: string) => truncateSync(file, 100_000)],
])("a chosen file that %s before the upload is refused with the reason and nothing is stored", async (how, change) => {
  const name = `take ${how}.wav`;
  const file = path.join(files, name);
  writeFileSync(file, wavTone(3));
  await openAs(app, user, "/tracks/upload/");
  await waitForText(app, "Drop files here");
  await app.session.sendKeys(await app.session.findElement('input[type="file"]'), file);
  await waitForText(app, "Upload 1 track");
  // Its length read: the page has taken the file in.
  await waitForText(app, "KB · 0:03");
  change(file);
  await click(app, "button", "Upload 1 track");
  const shown = await waitForText(app, "0 uploaded, 1 failed", 60_000);
  expect(shown).toContain("The chosen file changed after it was chosen");
  await screenshot(app, `upload-chosen-file-${how}.png`);
  expect(await trackRows(backend, user.id)).toEqual([]);
  const stored = await backend.sql("select name from storage.objects where bucket_id = 'tracks' and owner = $1", [user.id]);
  expect(stored).toEqual([]);
  // The staging folder keeps nothing once the upload has failed.
  const staging = path.join(app.home, "cache", "app.velmor.desktop", "upload");
  expect(await eventually(async () => readdirSync(staging), (left) => left.length === 0, 10_000)).toEqual([]);
}, 150_000);
