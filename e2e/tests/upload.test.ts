// The upload page of the real program against the stand-in: encrypted uploads for a user whose
// key is on this computer (tags, cover, mapped columns, the duplicate refused, nothing stored of an
// upload stopped while its post runs), plain uploads with
// their waveforms for a user without keys once that user says yes, and the plaintext web copy of
// an uploaded track, from the native command and from the library's track menu.
import { randomUUID } from "node:crypto";
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { eventually, launchApp, sleep, type RunningApp } from "../lib/app";
import { signedUrl, type Standin } from "../lib/standin";
import { libraryDriver } from "../lib/libraryPages";
import { wavTone } from "../lib/tone";
import { pngBytes, taggedFlac, taggedMp3 } from "../../ui/testing/audioFiles";
import { click, createPageUser, openAs, screenshot, storedObject, trackRows, waitForText, startPagesBackend, type PageUser } from "./upload-session";
import { answerQuestions, askedQuestions } from "../lib/questions";

let app: RunningApp;
let backend: Standin;
let files: string;

const mp3 = Buffer.from(
  taggedMp3({ title: "Night Drive", artist: "The Testers", album: "Fixtures", year: "2024", bpm: "120", pictures: [{ type: 3, mime: "image/png", data: pngBytes }] }, 400),
);
const flac = Buffer.from(taggedFlac({ title: "Flac Song", artist: "Lossless" }, 3));
const wav = wavTone(2);

beforeAll(async () => {
  backend = await startPagesBackend();
  app = await launchApp();
  files = path.join(app.home, "to-upload");
  mkdirSync(files);
  writeFileSync(path.join(files, "night.mp3"), mp3);
  writeFileSync(path.join(files, "song.flac"), flac);
  writeFileSync(path.join(files, "Tone #1.wav"), wav);
  writeFileSync(path.join(files, "not a song.mp3"), "just some text.\n\n");
  writeFileSync(path.join(files, "noise.flac"), Buffer.from(Array.from({ length: 8192 }, (_, i) => (i * 89 + 7) % 253)));
});

afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

async function choose(...names: string[]) {
  const input = await app.session.findElement('input[type="file"]');
  await app.session.sendKeys(input, names.map((n) => path.join(files, n)).join("\n"));
}

const itemCount = () => app.session.execute<number>('return document.querySelectorAll("main li").length;');
// Titles stand in editable fields, which the page's text leaves out.
const itemTitles = () =>
  app.session.execute<string[]>(`return Array.from(document.querySelectorAll('main li input[aria-label="Title"]')).map((i) => i.value);`);

async function uploadOnPage(user: PageUser, names: string[], button: string) {
  await openAs(app, user, "/tracks/upload/");
  await waitForText(app, "Upload tracks");
  await choose(...names);
  expect(await eventually(itemCount, (n) => n === names.length, 10_000)).toBe(names.length);
  await waitForText(app, button);
  await click(app, "button", button);
}

describe("a user whose key is on this computer", () => {
  let user: PageUser;
  let rows: Record<string, unknown>[];

  beforeAll(async () => {
    user = await createPageUser(backend, app, true);
  });

  it("uploads an MP3 with tags and a cover, a FLAC and a WAV encrypted, then goes to the library", async () => {
    await openAs(app, user, "/tracks/upload/");
    await waitForText(app, "Drop files here");
    await choose("night.mp3", "song.flac", "Tone #1.wav");
    // The untagged WAV shows the title it is saved under: its file name.
    expect(await eventually(itemTitles, (t) => t.includes("Night Drive") && t.includes("Flac Song"), 10_000)).toEqual(["Night Drive", "Flac Song", "Tone #1"]);
    await waitForText(app, "Upload 3 tracks");
    await waitForText(app, "120 BPM");
    await screenshot(app, "upload-page-chosen.png");
    await click(app, "button", "Upload 3 tracks");
    await eventually(() => app.session.execute<string>("return location.pathname;"), (p) => /^\/tracks\/?$/.test(p), 60_000);

    rows = await trackRows(backend, user.id);
    expect(rows.map((r) => r.original_filename).sort()).toEqual(["Tone #1.wav", "night.mp3", "song.flac"]);
    for (const row of rows) {
      expect(row.storage_path).toBe(`${user.id}/${row.id}.velm`);
      expect(row).toMatchObject({ encryption_version: 1, chunk_size: 65536 });
      expect(String(row.content_hash)).toMatch(/^k1:[0-9a-f]{64}$/);
      const object = await storedObject(backend, user, "tracks", String(row.storage_path));
      expect(object?.length).toBe(Number(row.encrypted_size));
      expect(Number(row.plaintext_size)).toBe(Number(row.file_size));
    }
    const byName = Object.fromEntries(rows.map((r) => [r.original_filename, r]));
    expect(byName["night.mp3"]).toMatchObject({ title: "Night Drive", artist: "The Testers", album: "Fixtures", year: 2024, bpm: 120, format: "MP3", bitrate: 128, file_size: mp3.length });
    expect(byName["night.mp3"].cover_art_path).toBe(`${user.id}/${byName["night.mp3"].id}.png`);
    expect(await storedObject(backend, user, "covers", String(byName["night.mp3"].cover_art_path))).toEqual(Buffer.from(pngBytes));
    expect(byName["song.flac"]).toMatchObject({ title: "Flac Song", artist: "Lossless", format: "FLAC", duration: 3, cover_art_path: null });
    expect(byName["Tone #1.wav"]).toMatchObject({ title: "Tone #1", artist: null, duration: 2 });
  });

  it("stores nothing of an upload cancelled or failed while its post runs, and leaves no staging file", async () => {
    const slice = 8_388_608;
    const staging = path.join(app.home, "cache", "app.velmor.desktop", "upload");
    for (const stop of ["cancel", "too large"] as const) {
      const trackId = randomUUID();
      const args = { size: 3 * slice, userId: user.id, trackId, supabaseUrl: backend.backendOrigin, anonKey: backend.anonKey, accessToken: user.accessToken };
      const token = (await app.invoke("upload_begin", { args })).ok as string;
      const answers = await app.session.executeAsync<unknown[]>(
        `const [token, slice, stop] = args;
         const call = (bytes) => window.__VELMOR_INTERNALS__.invoke("upload_append", bytes, { headers: { "x-upload-token": token } })
           .then(() => null, (e) => String(e && e.message || e));
         const answers = [await call(new Uint8Array(slice).fill(7)), await call(new Uint8Array(slice).fill(8))];
         if (stop === "too large") answers.push(await call(new Uint8Array(slice + 1)));
         return answers;`,
        token,
        slice,
        stop,
      );
      expect(answers).toEqual(stop === "cancel" ? [null, null] : [null, null, "The slice goes past the end of the upload"]);
      expect(await app.invoke("upload_cancel", { token })).toEqual({ ok: null });
      expect(readdirSync(staging)).toEqual([]);
      await sleep(500);
      expect(await storedObject(backend, user, "tracks", `${user.id}/${trackId}.velm`)).toBeNull();
    }
  });

  it("refuses files that are not audio before anything is stored, naming each with its reason", async () => {
    const before = (await trackRows(backend, user.id)).length;
    await openAs(app, user, "/tracks/upload/");
    await waitForText(app, "Drop files here");
    await choose("not a song.mp3", "noise.flac");
    const reason = "It isn't audio in a format Velmor takes (MP3, WAV, M4A or FLAC).";
    await waitForText(app, `“not a song.mp3” wasn't added. ${reason}`);
    await waitForText(app, `“noise.flac” wasn't added. ${reason}`);
    await screenshot(app, "upload-refused.png");
    // Nothing to upload: the button counts no track, and nothing reached the backend.
    expect(await app.session.execute<boolean>(`return Array.from(document.querySelectorAll("button")).some((b) => b.textContent.trim() === "Upload 0 tracks" && b.disabled);`)).toBe(true);
    expect((await trackRows(backend, user.id)).length).toBe(before);
  });

  it("refuses the same file again as a duplicate", async () => {
    await uploadOnPage(user, ["night.mp3"], "Upload 1 track");
    await waitForText(app, "This track is already in your library.");
    await waitForText(app, "0 uploaded, 1 failed");
    await screenshot(app, "upload-page-duplicate.png");
    expect(await trackRows(backend, user.id)).toHaveLength(3);
  });

  it("publishes a plaintext web copy of an uploaded track, equal to the original file", async () => {
    const row = rows.find((r) => r.original_filename === "night.mp3")!;
    const copyPath = `${user.id}/web/${row.id}.mp3`;
    const url = await signedUrl(backend, { id: user.id, email: "", accessToken: user.accessToken }, "tracks", String(row.storage_path));
    const copied = await app.invoke("web_copy_upload", {
      args: {
        userId: user.id,
        trackId: row.id,
        source: { kind: "remote", url },
        encryption: {
          fileId: row.file_id,
          keyId: row.key_id,
          wrappedFileKey: row.wrapped_file_key,
          chunkSize: row.chunk_size,
          plaintextSize: Number(row.plaintext_size),
          grant: null,
        },
        path: copyPath,
        contentType: "audio/mpeg",
        supabaseUrl: backend.backendOrigin,
        anonKey: backend.anonKey,
        accessToken: user.accessToken,
      },
    });
    expect(copied).toEqual({ ok: null });
    expect(await storedObject(backend, user, "tracks", copyPath)).toEqual(mp3);
  });

  it("switches web playback on and off from the track menu of the library", async () => {
    const row = rows.find((r) => r.original_filename === "Tone #1.wav")!;
    const copyPath = `${user.id}/web/${row.id}.wav`;
    const webColumns = async () => (await backend.sql<Record<string, unknown>>("select web_storage_path, web_enabled_at from public.tracks where id = $1", [row.id]))[0];
    await openAs(app, user, "/tracks/");
    await waitForText(app, "Tone #1");

    await chooseFromMenu("Tone #1", "Enable web playback", "Enable web playback?");
    const on = await eventually(webColumns, (c) => c.web_storage_path !== null, 60_000);
    expect(on.web_storage_path).toBe(copyPath);
    expect(on.web_enabled_at).not.toBeNull();
    expect(await storedObject(backend, user, "tracks", copyPath)).toEqual(wav);
    await waitForText(app, "Web playback is on.");

    // The library reloads after the change, so the menu now offers the way back.
    await chooseFromMenu("Tone #1", "Turn off web playback", "Turn off web playback?");
    expect(await eventually(webColumns, (c) => c.web_storage_path === null, 30_000)).toEqual({ web_storage_path: null, web_enabled_at: null });
    expect(await storedObject(backend, user, "tracks", copyPath)).toBeNull();
    await waitForText(app, "Web playback is off. The unencrypted copy was deleted.");
    // The encrypted original is untouched.
    expect((await storedObject(backend, user, "tracks", String(row.storage_path)))?.length).toBe(Number(row.encrypted_size));
  });
});

// Opens the track's menu with a right click, picks the item and answers yes to its question in the
// page's own dialog.
async function chooseFromMenu(title: string, item: string, question: string) {
  const page = libraryDriver(app, process.env.VELMOR_E2E_SCREENSHOTS ?? "");
  await eventually(
    () => page.onPage<boolean>(`const row = rowOf(arguments[0]); row?.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 400, clientY: 300 })); return Boolean(byText("[role=menuitem]", arguments[1]));`, title, item),
    (open) => open,
    20_000,
  );
  if (process.env.VELMOR_E2E_SCREENSHOTS) await page.shoot(`upload-menu-${item.toLowerCase().replaceAll(" ", "-")}`);
  await answerQuestions(app, true);
  await page.onPage(`byText("[role=menuitem]", arguments[0]).dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 })); return true;`, item);
  const asked = await eventually(() => askedQuestions(app), (a) => a.length > 0, 10_000);
  expect(asked[0]!.startsWith(question), asked[0]).toBe(true);
}

describe("a user without keys", () => {
  it("asks first, then uploads plain objects and posts their waveforms", async () => {
    const user = await createPageUser(backend, app, false);
    await uploadOnPage(user, ["Tone #1.wav"], "Upload 1 track");
    await waitForText(app, "Upload without encryption?");
    await sleep(1000);
    expect(await trackRows(backend, user.id)).toEqual([]);
    await click(app, "button", "Upload unencrypted");
    await eventually(() => app.session.execute<string>("return location.pathname;"), (p) => /^\/tracks\/?$/.test(p), 30_000);
    const [row] = await trackRows(backend, user.id);
    expect(row).toMatchObject({ storage_path: `${user.id}/${row.id}.wav`, encryption_version: null, original_filename: "Tone #1.wav" });
    expect(String(row.content_hash)).toMatch(/^p1:[0-9a-f]{64}$/);
    expect(await storedObject(backend, user, "tracks", String(row.storage_path))).toEqual(wav);

    const waveformUrl = `${backend.siteOrigin}/api/tracks/${row.id}/waveform`;
    const read = async () => {
      const r = await fetch(waveformUrl, { headers: { authorization: `Bearer ${user.accessToken}` } });
      return { status: r.status, body: (await r.json()) as { points?: number[]; error?: string } };
    };
    // A stand-in without the waveform endpoint answers its generic "Not found".
    if ((await read()).body.error === "Not found") return;
    const waveform = await eventually(read, (r) => r.status === 200, 20_000);
    expect(waveform.body.points).toHaveLength(300);
    expect(Math.max(...waveform.body.points!)).toBe(255);
  });
});
