// Folder sync as the pages run it in the real program: a new file in a synced folder is uploaded
// through the upload pipeline and recorded as imported; many at once raise the confirm card,
// whose "Skip" skips them and whose "Upload" sends them; cancelling stops after the current file;
// for an account without keys, files wait until the user says they may go up unencrypted.
import { mkdirSync, renameSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { eventually, launchApp, sleep, type RunningApp } from "../lib/app";
import type { Standin } from "../lib/standin";
import { wavTone } from "../lib/tone";
import { click, createPageUser, openAs, screenshot, startPagesBackend, trackRows, waitForText, type PageUser } from "./upload-session";

let app: RunningApp;
let backend: Standin;
let user: PageUser;
let folder: string;

type Imported = { path: string; name: string; size: number; trackId: string | null };
const importedFor = async (userId: string) => ((await app.invoke("folder_sync_imported", { userId })).ok ?? []) as Imported[];
const imported = () => importedFor(user.id);

beforeAll(async () => {
  backend = await startPagesBackend();
  app = await launchApp();
  user = await createPageUser(backend, app, true);
  await openAs(app, user, "/tracks/upload/");
  // The session start runs folder sync for the signed-in user.
  const running = await eventually(() => app.invoke("folder_sync_list", { userId: user.id }), (r) => "ok" in r, 20_000);
  expect(running).toEqual({ ok: [] });
  folder = path.join(app.home, "Music");
  mkdirSync(folder);
  expect(await app.invoke("folder_sync_add", { userId: user.id, path: folder, importExisting: false })).toEqual({ ok: null });
});

afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

let tones = 0;

// Files are written elsewhere and moved in together, so that they turn up in one pass of the
// worker; each sounds different, so that none is a duplicate of another.
function copyIn(names: string[], seconds = 1, into = folder) {
  const staging = path.join(app.home, "staging");
  mkdirSync(staging, { recursive: true });
  for (const name of names) writeFileSync(path.join(staging, name), wavTone(seconds, 300 + 10 * tones++));
  for (const name of names) renameSync(path.join(staging, name), path.join(into, name));
}

it("uploads a new audio file through the pipeline and records it as imported", async () => {
  copyIn(["first.wav"]);
  const done = await eventually(imported, (list) => list.length === 1, 30_000);
  expect(done).toEqual([{ path: path.join(folder, "first.wav"), name: "first.wav", size: wavTone(1).length, trackId: expect.any(String) }]);
  const [row] = await trackRows(backend, user.id);
  expect(row).toMatchObject({ id: done[0].trackId, original_filename: "first.wav", title: "first", encryption_version: 1 });
  await waitForText(app, "Added 1 track from synced folders");
  await screenshot(app, "folder-sync-added.png");
});

it("asks about six files at once, and Skip skips them all", async () => {
  copyIn(["skip-1.wav", "skip-2.wav", "skip-3.wav", "skip-4.wav", "skip-5.wav", "skip-6.wav"]);
  await waitForText(app, "6 new files in your synced folders", 30_000);
  await waitForText(app, "Upload them to Velmor?");
  await screenshot(app, "folder-sync-confirm.png");
  await click(app, "button", "Skip");
  await sleep(4000);
  expect(await trackRows(backend, user.id)).toHaveLength(1);
  expect(await imported()).toHaveLength(1);
  expect(await app.session.execute<string>('return document.body ? document.body.innerText : "";')).not.toContain("new files in your synced folders");
});

it("uploads six files at once after Upload", async () => {
  const names = ["up-1.wav", "up-2.wav", "up-3.wav", "up-4.wav", "up-5.wav", "up-6.wav"];
  copyIn(names);
  await waitForText(app, "6 new files in your synced folders", 30_000);
  await click(app, "button", "Upload 6");
  const done = await eventually(imported, (list) => list.length === 7, 60_000);
  expect(done.filter((f) => f.name.startsWith("up-")).map((f) => f.name)).toEqual(names);
  expect(done.every((f) => f.trackId !== null)).toBe(true);
  expect(await trackRows(backend, user.id)).toHaveLength(7);
}, 120_000);

it("stops after the current file when the run is cancelled", async () => {
  const names = ["stop-1.wav", "stop-2.wav", "stop-3.wav", "stop-4.wav", "stop-5.wav", "stop-6.wav"];
  // The approval of the last batch lapses once a pass of the worker finds nothing left to do.
  await sleep(2500);
  copyIn(names, 20);
  await waitForText(app, "6 new files in your synced folders", 30_000);
  await click(app, "button", "Upload 6");
  // Cancel as soon as the pill offers it, and note which file was being sent.
  const sending = await app.session.executeAsync<string>(`
    for (let i = 0; i < 4000; i++) {
      const cancel = Array.from(document.querySelectorAll("button")).find((b) => b.textContent.trim() === "Cancel");
      if (cancel) {
        const line = cancel.parentElement.innerText;
        cancel.click();
        return line;
      }
      await new Promise((r) => setTimeout(r, 5));
    }
    return "";`);
  const current = /Syncing (stop-\d\.wav)/.exec(sending)?.[1];
  expect(current, sending).toBeDefined();
  await waitForText(app, `Stopping after ${current}…`, 5_000).catch(() => undefined);
  await screenshot(app, "folder-sync-stopping.png");
  const upTo = names.indexOf(current!) + 1;
  const done = await eventually(imported, (list) => list.length === 7 + upTo, 60_000);
  await sleep(4000);
  expect(await imported()).toHaveLength(done.length);
  expect((await imported()).filter((f) => f.name.startsWith("stop-")).map((f) => f.name)).toEqual(names.slice(0, upTo));
  expect(await trackRows(backend, user.id)).toHaveLength(7 + upTo);
}, 120_000);

it("keeps a file back for an account without keys until the user says it may go up unencrypted", async () => {
  const plain = await createPageUser(backend, app, false);
  await openAs(app, plain, "/tracks/");
  const running = await eventually(() => app.invoke("folder_sync_list", { userId: plain.id }), (r) => "ok" in r, 20_000);
  expect(running).toEqual({ ok: [] });
  const own = path.join(app.home, "Plain music");
  mkdirSync(own);
  expect(await app.invoke("folder_sync_add", { userId: plain.id, path: own, importExisting: false })).toEqual({ ok: null });

  copyIn(["demo.wav"], 1, own);
  await waitForText(app, "1 synced file waiting", 30_000);
  await waitForText(app, "so it would be stored unencrypted");
  await screenshot(app, "folder-sync-held.png");
  await sleep(2000);
  expect(await trackRows(backend, plain.id)).toEqual([]);
  expect(await importedFor(plain.id)).toEqual([]);

  await click(app, "button", "Upload unencrypted");
  const done = await eventually(() => importedFor(plain.id), (list) => list.length === 1, 30_000);
  const [row] = await trackRows(backend, plain.id);
  expect(row).toMatchObject({ id: done[0].trackId, original_filename: "demo.wav", encryption_version: null });
  const chosen = await app.session.execute<string | null>(`return localStorage.getItem("velmor-plain-uploads");`);
  expect(JSON.parse(chosen ?? "[]")).toContain(plain.id);
}, 120_000);
