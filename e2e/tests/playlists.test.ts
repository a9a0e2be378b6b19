// The playlist pages of the real program against the stand-in: the owner creates a playlist with a
// cover and a description, adds tracks from the dialog, plays it, reorders it by dragging, removes a
// track, renames it and shows it on the profile. A second user, an editor of it, changes it through
// the web site while the other has the playlist open, in both directions, and the open page follows
// over realtime. The editor's "Remove from library" leaves the playlist standing; the owner deletes
// it. Screenshots go to $VELMOR_SHOTS (or a temporary folder).
import { randomUUID } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { deflateSync } from "node:zlib";
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { eventually, launchApp, type RunningApp } from "../lib/app";
import { libraryDriver } from "../lib/libraryPages";
import { findPlayer } from "../lib/player";
import { signedInUser, type SignedInUser } from "../lib/standin";
import { wavTone } from "../lib/tone";
import { startStandin } from "../../dev/backend/src/standin";
import { standinPorts } from "../lib/pages";
import { answerQuestions, askedQuestions } from "../lib/questions";

vi.setConfig({ testTimeout: 240_000, hookTimeout: 240_000 });

const shots = process.env.VELMOR_SHOTS ?? path.join(tmpdir(), "velmor-playlists-shots");
const password = "Tr4ck-Vault";
const tone = wavTone(3);
const tracks = { amber: randomUUID(), birch: randomUUID(), cedar: randomUUID(), dew: randomUUID(), elm: randomUUID() };

let backend: Awaited<ReturnType<typeof startStandin>>;
let app: RunningApp;
let owner: SignedInUser;
let editor: SignedInUser;
let page: ReturnType<typeof libraryDriver>;
let playlistId = "";
let coverFile = "";

// A small PNG of a warm gradient, so that the cover and the page's tint are plain to see.
function gradientPng(size = 64): Buffer {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes: Buffer) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff]! ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc(size * (size * 3 + 1));
  for (let y = 0; y < size; y++) {
    const at = y * (size * 3 + 1);
    for (let x = 0; x < size; x++) rows.set([230, 90 + x, 40 + y], at + 1 + x * 3);
  }
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}

async function putObject(user: SignedInUser, objectPath: string, bytes: Buffer) {
  const r = await fetch(`${backend.backendOrigin}/storage/v1/object/tracks/${objectPath}`, {
    method: "POST",
    headers: { apikey: backend.anonKey, authorization: `Bearer ${user.accessToken}`, "content-type": "audio/wav" },
    body: new Uint8Array(bytes),
  });
  if (!r.ok) throw new Error(`storing ${objectPath}: ${r.status} ${await r.text()}`);
}

async function addTrack(user: SignedInUser, id: string, title: string, minutesAgo: number) {
  const storage = `${user.id}/${id}.wav`;
  await putObject(user, storage, tone);
  await backend.sql(
    `insert into public.tracks (id, user_id, title, artist, format, duration, bitrate, file_size, storage_path, original_filename, created_at)
     values ($1, $2, $3, 'Mia', 'WAV', 3, 705, $4, $5, $6, now() - ($7 || ' minutes')::interval)`,
    [id, user.id, title, tone.length, storage, `${title}.wav`, String(minutesAgo)],
  );
}

// A change made elsewhere: the web site called with the given user's token.
async function siteCall(user: SignedInUser, method: string, route: string, body?: unknown) {
  const r = await fetch(`${backend.siteOrigin}${route}`, {
    method,
    headers: { authorization: `Bearer ${user.accessToken}`, ...(body === undefined ? {} : { "content-type": "application/json" }) },
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
  });
  expect(r.status, `${method} ${route}: ${await r.clone().text()}`).toBe(200);
}

const storedOrder = async () =>
  (
    await backend.sql<{ title: string }>(
      "select t.title from public.playlist_tracks pt join public.tracks t on t.id = pt.track_id where pt.playlist_id = $1 order by pt.position",
      [playlistId],
    )
  ).map((r) => r.title);

const rowSelector = 'ul[aria-label="Playlist"] > li';
const shownOrder = () =>
  page.onPage<string[]>(`return Array.from(document.querySelectorAll(arguments[0])).map((li) => li.querySelector("p").textContent);`, rowSelector);

async function expectShown(order: string[], timeout = 15_000) {
  const seen = await eventually(shownOrder, (o) => JSON.stringify(o) === JSON.stringify(order), timeout);
  expect(seen).toEqual(order);
}

const pressMenuItem = (label: string) =>
  page.act(`const b = byText("[role=menuitem]", arguments[0]); if (!b) return false; b.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 })); return true;`, label);

// The page's own confirmation, answered yes with its own button.
async function pressMenuItemAndConfirm(label: string, question: string) {
  await answerQuestions(app, true);
  await page.act(
    `const b = byText("[role=menuitem]", arguments[0]); if (!b) return false;
     b.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 })); return true;`,
    label,
  );
  const asked = await eventually(() => askedQuestions(app), (a) => a.length > 0, 10_000);
  expect(asked).toEqual([question]);
}

const openMenuOn = (selector: string, text: string) =>
  page.act(
    `const el = Array.from(document.querySelectorAll(arguments[0])).find((e) => e.textContent.includes(arguments[1])); if (!el) return false;
     el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 400, clientY: 300 })); return true;`,
    selector,
    text,
  );

// A fresh load of a page, as the window loads it; the old document's text never counts.
async function open(route: string, expected: string) {
  await app.session.execute("window.__leaving = true; setTimeout(() => location.assign(arguments[0]), 0);", route);
  await eventually(() => app.session.execute<boolean>("return window.__leaving !== true;").catch(() => false), (left) => left, 20_000);
  await page.waitForText(expected, 20_000);
}

async function signInAs(user: SignedInUser) {
  await app.session.execute(`localStorage.clear(); setTimeout(() => location.assign("/"), 0);`);
  await page.signIn(user.email, password);
  await page.waitForText("Recently added", 30_000);
}

// Marks the document, so that a change seen later is known to have come without a reload.
const markDocument = () => app.session.execute("window.__sameDocument = true;");
const sameDocument = () => app.session.execute<boolean>("return window.__sameDocument === true;");

beforeAll(async () => {
  backend = await startStandin({ ...standinPorts, testEndpoints: true });
  owner = await signedInUser(backend, `pl-owner-${Date.now()}@example.org`, password);
  editor = await signedInUser(backend, `pl-editor-${Date.now()}@example.org`, password);
  await backend.sql("update public.profiles set username = $2, display_name = $3 where id = $1", [owner.id, "pl_owner", "Olive"]);
  await backend.sql("update public.profiles set username = $2 where id = $1", [editor.id, "pl_editor"]);
  await addTrack(owner, tracks.amber, "Amber", 3);
  await addTrack(owner, tracks.birch, "Birch", 2);
  await addTrack(owner, tracks.cedar, "Cedar", 1);
  await addTrack(owner, tracks.elm, "Elm", 0);
  await addTrack(editor, tracks.dew, "Dew", 0);

  mkdirSync(shots, { recursive: true });
  // The window may take longer than the driver waits for it on a loaded machine: try again.
  for (let attempt = 1; !app; attempt++) app = await launchApp().catch((e) => (attempt < 3 ? undefined : Promise.reject(e))) as RunningApp;
  page = libraryDriver(app, shots);
  coverFile = path.join(app.home, "cover.png");
  writeFileSync(coverFile, gradientPng());
  await page.signIn(owner.email, password);
  await page.waitForText("Recently added", 30_000);
});

afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

it("creates a playlist with a cover and a description, adds tracks from the dialog and plays it", async () => {
  await open("/playlists/", "No playlists yet");
  await page.act(`byText("button", "New playlist").click(); return true;`);
  await page.waitForText("Add cover");
  await app.session.sendKeys(await app.session.findElement('[role=dialog] input[type="file"]'), coverFile);
  await eventually(() => page.onPage<boolean>(`return !!document.querySelector('[role=dialog] img[src^="blob:"]');`), (shown) => shown);
  await page.act(`type(byLabel("Name"), "  Night drive "); type(byLabel("Description"), "Roads after dark\\nwith the windows down"); return true;`);
  await page.act(`byText("[role=dialog] button", "Create").click(); return true;`);
  await eventually(() => page.onPage<boolean>(`return !document.querySelector("[role=dialog]");`), (gone) => gone, 15_000);
  await page.waitForText("0 tracks");
  const [stored] = await backend.sql<{ id: string; name: string; description: string; cover_art_path: string | null }>(
    "select id, name, description, cover_art_path from public.playlists where user_id = $1",
    [owner.id],
  );
  expect(stored).toMatchObject({ name: "Night drive", description: "Roads after dark\nwith the windows down" });
  expect(stored!.cover_art_path).toMatch(new RegExp(`^${owner.id}/playlist-${stored!.id}-\\d+\\.png$`));
  playlistId = stored!.id;

  await page.act(`const a = Array.from(document.querySelectorAll("main a")).find((e) => e.textContent.includes("Night drive")); a.click(); return true;`);
  await page.waitForText("This playlist is empty.");
  const shown = await page.waitForText("with the windows down");
  expect(shown).toContain("Night drive");
  expect(await page.currentPath()).toBe(`/playlist/?id=${playlistId}`);

  await page.act(`byText("main button", "Add tracks").click(); return true;`);
  await page.waitForText("Select tracks to add");
  await page.waitForText("Cedar");
  // Only the user's own tracks are offered; they join in the order they were picked.
  expect(await page.pageText()).not.toContain("Dew");
  for (const title of ["Cedar", "Amber", "Birch"]) {
    await page.act(`Array.from(document.querySelectorAll("[role=option]")).find((o) => o.textContent.includes(arguments[0])).click(); return true;`, title);
  }
  await page.waitForText("3 selected");
  await page.act(`byText("[role=dialog] button", "Add 3").click(); return true;`);
  await expectShown(["Cedar", "Amber", "Birch"]);
  await page.waitForText("3 tracks");
  expect(await storedOrder()).toEqual(["Cedar", "Amber", "Birch"]);

  await page.act(`byText("button", "Play all").click(); return true;`);
  const playing = await eventually(
    () =>
      page.onPage<{ id: string | null; paused: boolean; time: number }>(`${findPlayer}
        const p = findPlayer(); const a = p.audioRef.current; const current = p.currentIndex === null ? null : p.queue[p.currentIndex];
        return { id: current ? current.id : null, paused: a.paused, time: a.currentTime };`),
    (s) => s.id === tracks.cedar && !s.paused && s.time > 0.05,
    20_000,
  );
  expect(playing).toMatchObject({ id: tracks.cedar, paused: false });
  // The tint behind the page comes from the cover.
  const tint = await eventually(() => page.onPage<string>(`return document.querySelector('[data-testid="backdrop"]').style.background;`), (b) => b.includes("radial-gradient"));
  expect(tint).toContain("radial-gradient");
  await page.shoot("playlist");
  await page.onPage(`${findPlayer} findPlayer().audioRef.current.pause();`);
});

it("reorders by dragging, keeps the order after a reload, removes a track and renames the playlist", async () => {
  // The page's own drag events, as a pointer dragging the first row onto the third makes them.
  await page.onPage(`window.__drag = new DataTransfer();`);
  const fire = (type: string, index: number) =>
    page.onPage(
      `const li = document.querySelectorAll(arguments[0])[arguments[2]];
       li.dispatchEvent(new DragEvent(arguments[1], { bubbles: true, cancelable: true, dataTransfer: window.__drag }));`,
      rowSelector,
      type,
      index,
    );
  await fire("dragstart", 0);
  await fire("dragenter", 2);
  await fire("dragover", 2);
  await fire("drop", 2);
  await fire("dragend", 0);
  expect(await shownOrder()).toEqual(["Amber", "Birch", "Cedar"]);
  expect(await eventually(storedOrder, (o) => o[2] === "Cedar")).toEqual(["Amber", "Birch", "Cedar"]);
  await app.session.execute("location.reload();");
  await page.waitForText("3 tracks", 20_000);
  await expectShown(["Amber", "Birch", "Cedar"]);

  await openMenuOn(rowSelector, "Birch");
  await pressMenuItem("Remove from playlist");
  await expectShown(["Amber", "Cedar"]);
  await page.waitForText("2 tracks");
  expect(await eventually(storedOrder, (o) => o.length === 2)).toEqual(["Amber", "Cedar"]);

  await page.act(`byLabel("Rename").click(); return true;`);
  await page.act(`type(document.querySelector("form input"), "  Night drive II  "); return true;`);
  await page.act(`byText("form button", "Save").click(); return true;`);
  await eventually(() => page.onPage<string>(`return document.querySelector("h1")?.textContent ?? "";`), (h) => h === "Night drive II");
  expect(await eventually(async () => (await backend.sql<{ name: string }>("select name from public.playlists where id = $1", [playlistId]))[0]!.name, (n) => n === "Night drive II")).toBe("Night drive II");
});

it("shows a public playlist on the profile from its card's menu", async () => {
  // Made public as its share link would make it.
  await backend.sql("update public.playlists set is_public = true where id = $1", [playlistId]);
  await open("/playlists/", "Night drive II");
  await page.waitForText("2 tracks");
  await openMenuOn("main a", "Night drive II");
  await page.waitForText("Display on profile");
  await page.shoot("playlists-menu");
  await pressMenuItem("Display on profile");
  await eventually(async () => (await backend.sql<{ s: boolean }>("select show_on_profile as s from public.playlists where id = $1", [playlistId]))[0]!.s, (s) => s);
  await open("/profile/", "ON YOUR PROFILE");
  const profile = await page.waitForText("Night drive II");
  expect(profile.slice(profile.indexOf("ON YOUR PROFILE"))).toMatch(/Night drive II\s+2 tracks/);
});

it("follows an editor's changes live on the owner's open page, and the owner's on the editor's", async () => {
  await backend.sql("insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, 'editor')", [playlistId, editor.id]);
  await open(`/playlist/?id=${playlistId}`, "2 tracks");
  await expectShown(["Amber", "Cedar"]);
  await markDocument();

  await siteCall(editor, "POST", `/api/playlists/${playlistId}/tracks`, { track_ids: [tracks.dew] });
  await expectShown(["Amber", "Cedar", "Dew"]);
  await page.waitForText("3 tracks");
  await siteCall(editor, "PATCH", `/api/playlists/${playlistId}/tracks/${tracks.dew}`, { newIndex: 0 });
  await expectShown(["Dew", "Amber", "Cedar"]);
  await siteCall(editor, "DELETE", `/api/playlists/${playlistId}/tracks/${tracks.amber}`);
  await expectShown(["Dew", "Cedar"]);
  expect(await sameDocument()).toBe(true);

  await signInAs(editor);
  await open(`/playlist/?id=${playlistId}`, "Shared by Olive");
  await expectShown(["Dew", "Cedar"]);
  // An editor is offered the editing controls, not the owner's.
  const controls = await page.pageText();
  expect(controls).toContain("Add tracks");
  expect(controls).toContain("Drag to reorder");
  expect(controls).not.toContain("Share link");
  await markDocument();

  await siteCall(owner, "POST", `/api/playlists/${playlistId}/tracks`, { track_ids: [tracks.elm] });
  await expectShown(["Dew", "Cedar", "Elm"]);
  await siteCall(owner, "PATCH", `/api/playlists/${playlistId}/tracks/${tracks.cedar}`, { newIndex: 2 });
  await expectShown(["Dew", "Elm", "Cedar"]);
  expect(await sameDocument()).toBe(true);
  await page.shoot("playlist-editor");
});

it("lets the editor leave the playlist without deleting it, and the owner delete it", async () => {
  await open("/playlists/", "Shared with you");
  await page.waitForText("Shared by @pl_owner");
  await openMenuOn("main a", "Night drive II");
  await pressMenuItemAndConfirm("Remove from library", 'Remove "Night drive II" from your library? You lose access to it.');
  await page.waitForText("No playlists yet");
  expect(await backend.sql("select 1 from public.playlist_collaborators where playlist_id = $1", [playlistId])).toEqual([]);
  expect(await backend.sql("select name from public.playlists where id = $1", [playlistId])).toEqual([{ name: "Night drive II" }]);

  await signInAs(owner);
  await open("/playlists/", "Night drive II");
  await openMenuOn("main a", "Night drive II");
  await pressMenuItemAndConfirm("Delete", 'Delete playlist "Night drive II"? This cannot be undone.');
  await page.waitForText("No playlists yet");
  expect(await backend.sql("select 1 from public.playlists where id = $1", [playlistId])).toEqual([]);
  expect(await backend.sql("select 1 from public.playlist_tracks where playlist_id = $1", [playlistId])).toEqual([]);
});
