// Synced folders on the settings page in the real program against the stand-in: a folder chosen in
// the native folder dialog with its files uploaded at once, one that takes only files added later,
// and the review dialog deleting what folder sync uploaded, which then does not come back.
import { mkdirSync, renameSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { eventually, sleep } from "../lib/app";
import { wavTone } from "../lib/tone";
import { answerFolderDialog, settingsSession, type SettingsSession } from "./settings-session";
import { createPageUser, openAs, type PageUser } from "./upload-session";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 180_000 });

let s: SettingsSession;
let user: PageUser;
let music: string;
let later: string;
let tones = 0;

// Each file sounds different, so that none is a duplicate of another; files are written beside the
// folder and moved in whole.
function put(folder: string, names: string[]) {
  const staging = path.join(s.app.home, "staging");
  mkdirSync(staging, { recursive: true });
  for (const name of names) writeFileSync(path.join(staging, name), wavTone(1, 300 + 20 * tones++));
  for (const name of names) renameSync(path.join(staging, name), path.join(folder, name));
}

beforeAll(async () => {
  s = await settingsSession();
  // Folder sync uploads encrypted: the user has an account key on this computer.
  user = await createPageUser(s.backend, s.app, true);
  music = path.join(s.app.home, "Music");
  later = path.join(s.app.home, "Exports");
  for (const folder of [music, later]) mkdirSync(folder);
  put(music, ["alpha.wav", "beta.wav"]);
  put(later, ["old.wav"]);
  await openAs(s.app, user, "/home/");
});
afterAll(async () => s?.stop());

const tracks = () => s.backend.sql<{ original_filename: string }>("select original_filename from public.tracks where user_id = $1 order by original_filename", [user.id]);
const names = async () => (await tracks()).map((t) => t.original_filename);
const section = () => s.run<string>(`return card("Synced folders").innerText;`);

async function addFolder(folder: string, choice: string, preview: string) {
  await s.click('section[aria-label="Synced folders"] button', "Add folder");
  await answerFolderDialog("Choose a folder to sync", folder);
  await s.page.waitForText(preview, 20_000);
  await s.click("[role=dialog] button", choice);
  await eventually(section, (t) => t.includes(folder), 15_000);
}

it("uploads a chosen folder's files with Upload all", async () => {
  await s.open("/settings/", "No synced folders yet.");
  await addFolder(music, "Upload all 2", "This folder has 2 audio files");
  expect(await eventually(names, (n) => n.length === 2, 60_000)).toEqual(["alpha.wav", "beta.wav"]);
  expect(await eventually(section, (t) => t.includes("2 tracks uploaded by folder sync"), 20_000)).toContain("Review & delete");
});

it("takes only new files from a folder added with Only new files from now on", async () => {
  await addFolder(later, "Only new files from now on", "This folder has 1 audio file");
  put(later, ["fresh.wav"]);
  expect(await eventually(names, (n) => n.length === 3, 60_000)).toEqual(["alpha.wav", "beta.wav", "fresh.wav"]);
  await eventually(section, (t) => t.includes("3 tracks uploaded by folder sync"), 20_000);
  await s.shoot("settings-folders", "Synced folders");
});

it("reviews and deletes the tracks folder sync uploaded, and they stay deleted", async () => {
  await s.click("button", "Review & delete");
  await s.page.waitForText("Tracks uploaded by folder sync");
  const rows = await eventually(
    () => s.run<string[]>(`return Array.from(document.querySelectorAll('[role=dialog] li')).map((li) => li.querySelector("label span span").textContent);`),
    (r) => r.length === 3,
    15_000,
  );
  // Newest first.
  expect(rows).toEqual(["fresh", expect.any(String), expect.any(String)]);
  expect(rows.slice(1).sort()).toEqual(["alpha", "beta"]);
  await s.shoot("settings-imported");
  await s.click("[role=dialog] button", "Delete 3 tracks");
  await s.click("[role=dialog] button", "Yes, delete 3");
  await eventually(s.page.pageText, (t) => !t.includes("Tracks uploaded by folder sync"), 30_000);
  expect(await tracks()).toEqual([]);
  expect(await eventually(section, (t) => !t.includes("uploaded by folder sync"))).not.toContain("Review & delete");

  // The files are still on disk, and another pass of folder sync leaves them be.
  put(music, ["gamma.wav"]);
  expect(await eventually(names, (n) => n.length === 1, 60_000)).toEqual(["gamma.wav"]);
  await sleep(3000);
  expect(await names()).toEqual(["gamma.wav"]);
});
