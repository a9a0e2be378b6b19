// Measures the playlist page in the real program with a playlist of 2,000 tracks: from following
// its card's link to the rows shown, from a drop to the reordered rows, and from a collaborator's
// change written through the stand-in's web site to the refreshed rows. Page timings run inside
// the page (performance.now and animation frames); the collaborator's change is timed on the wall
// clock that the test and the page share.
//   cd e2e && VELMOR_BINARY=$PWD/../build-test/velmor dbus-run-session -- bash ../scripts/session.sh \
//     npx vitest run --config vitest.bench.config.ts bench/playlists.bench-run.ts
import { afterAll, beforeAll, expect, it } from "vitest";
import { eventually, launchApp, sleep, type RunningApp } from "../lib/app";
import { libraryDriver } from "../lib/libraryPages";
import { signedInUser, type SignedInUser } from "../lib/standin";
import { startStandin } from "../../dev/backend/src/standin";
import { standinPorts } from "../lib/pages";
import { insertTracks } from "./tools";

const count = 2000;
const password = "Tr4ck-Vault";
let backend: Awaited<ReturnType<typeof startStandin>>;
let app: RunningApp;
let owner: SignedInUser;
let editor: SignedInUser;
let playlistId = "";

beforeAll(async () => {
  backend = await startStandin({ ...standinPorts, testEndpoints: true });
  owner = await signedInUser(backend, `bench-pl-${Date.now()}@example.org`, password);
  editor = await signedInUser(backend, `bench-pl-ed-${Date.now()}@example.org`, password);
  await backend.sql("update public.profiles set username = 'bench_pl' where id = $1", [owner.id]);
  await insertTracks(backend, owner.id, count);
  await backend.sql(
    `insert into public.tracks (user_id, title, artist, duration, format, file_size, storage_path, original_filename) values ($1::uuid, 'Spare', 'Editor', 90, 'MP3', 3000000, $1::text || '/spare.mp3', 'spare.mp3')`,
    [editor.id],
  );
  [{ id: playlistId }] = await backend.sql<{ id: string }>("insert into public.playlists (user_id, name) values ($1, 'Long haul') returning id", [owner.id]);
  await backend.sql(
    `insert into public.playlist_tracks (playlist_id, track_id, position)
     select $1, id, (row_number() over (order by created_at desc)) - 1 from public.tracks where user_id = $2`,
    [playlistId, owner.id],
  );
  await backend.sql("insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, 'editor')", [playlistId, editor.id]);
  for (let attempt = 1; !app; attempt++) app = (await launchApp().catch((e) => (attempt < 3 ? undefined : Promise.reject(e)))) as RunningApp;
  const page = libraryDriver(app, "/tmp");
  await page.signIn(owner.email, password);
  await page.waitForText("Recently added", 30_000);
});

afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

const helpers = `
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const list = () => document.querySelector('ul[aria-label="Playlist"]');
  const rows = () => document.querySelectorAll('ul[aria-label="Playlist"] > li');
  const titleAt = (i) => rows()[i]?.querySelector("p")?.textContent ?? null;
  const rowByTitle = (title) => Array.from(rows()).find((li) => li.querySelector("p").textContent === title);
  // The count as the program writes it, without the grouping the user's language may give it.
  const countText = () => Array.from(document.querySelectorAll("main p")).map((p) => p.textContent.replace(/(\\d)[.,\\u00a0\\u202f ](?=\\d{3}\\b)/g, "$1")).find((t) => /^\\d+ tracks?$/.test(t));
  // Scrolls the window until the row holding \`title\` (at \`index\` in the list) is drawn.
  const reveal = async (index, title) => {
    window.scrollTo(0, Math.max(0, list().getBoundingClientRect().top + window.scrollY + index * 58 - 300));
    while (!rowByTitle(title)) await frame();
    return rowByTitle(title);
  };`;

// The page's text, its counts without the grouping the user's language may give them.
const text = async () => (await app.session.execute<string>('return document.body ? document.body.innerText : "";')).replace(/(\d)[.,\u00a0\u202f ](?=\d{3}\b)/g, "$1");

async function openPlaylists() {
  await app.session.execute("window.__leaving = true; setTimeout(() => location.assign('/playlists/'), 0);");
  await eventually(() => app.session.execute<boolean>("return window.__leaving !== true;").catch(() => false), (left) => left, 30_000);
  await eventually(text, (t) => t.includes("Long haul") && t.includes(`${count} tracks`), 30_000);
}

// The backend's own answer to the page's read of the rows, for comparison with the rows shown.
function backendRead() {
  return app.session.executeAsync<{ readMs: number; rows: number }>(`
    const session = JSON.parse(localStorage.getItem("velmor-desktop-auth"));
    const t0 = performance.now();
    const r = await fetch(arguments[0] + "/rest/v1/rpc/get_playlist_tracks", {
      method: "POST",
      headers: { apikey: arguments[1], authorization: "Bearer " + session.access_token, "content-type": "application/json" },
      body: JSON.stringify({ p_playlist_id: arguments[2] }),
    });
    const rows = (await r.json()).length;
    return { readMs: performance.now() - t0, rows };`, backend.backendOrigin, backend.anonKey, playlistId);
}

// From the click on the card to the first rows laid out, on a fresh page load each time, so that
// no cached answer is reused.
async function opening() {
  return app.session.executeAsync<{ firstRowsMs: number; rowsDrawn: number; count: string }>(`${helpers}
    const link = Array.from(document.querySelectorAll("main a")).find((a) => a.textContent.includes("Long haul"));
    const t0 = performance.now();
    link.click();
    while (rows().length === 0) await frame();
    return { firstRowsMs: performance.now() - t0, rowsDrawn: rows().length, count: countText() };`);
}

// Drags the row at \`from\` onto the row at \`to\`, scrolling between them as the pointer would: the
// time from the drop event to the moved row in place in the document, and to the next frame.
async function dropping(from: number, to: number, moving: string, target: string) {
  return app.session.executeAsync<{ domMs: number; paintMs: number; moved: boolean }>(`${helpers}
    const [from, to, moving, target] = arguments;
    const dt = new DataTransfer();
    const fire = (type, li) => li.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
    fire("dragstart", await reveal(from, moving));
    await frame();
    const onto = await reveal(to, target);
    fire("dragover", onto);
    await frame();
    const placed = () => {
      const m = rowByTitle(moving);
      return !!m && (from < to ? m.previousElementSibling : m.nextElementSibling) === rowByTitle(target);
    };
    const t0 = performance.now();
    fire("drop", onto);
    while (!placed()) await new Promise((r) => setTimeout(r, 0));
    const domMs = performance.now() - t0;
    await frame();
    const paintMs = performance.now() - t0;
    fire("dragend", rowByTitle(moving));
    return { domMs, paintMs, moved: placed() };`, from, to, moving, target);
}

const stored = async () =>
  (await backend.sql<{ title: string }>("select t.title from public.playlist_tracks pt join public.tracks t on t.id = pt.track_id where pt.playlist_id = $1 order by pt.position", [playlistId])).map(
    (r) => r.title,
  );

// Waits, in the page, for \`accept\` to hold for the rows, and gives the wall-clock time it first did.
function watchRows(accept: string) {
  return app.session.execute(`${helpers}
    window.__seenAt = null;
    const check = () => { if (window.__seenAt === null && (${accept})) { window.__seenAt = Date.now(); observer.disconnect(); } };
    const observer = new MutationObserver(check);
    observer.observe(document.querySelector("main"), { childList: true, subtree: true, characterData: true });`);
}

async function collaboratorChange(method: string, route: string, body: unknown, accept: string) {
  await watchRows(accept);
  const t0 = Date.now();
  const r = await fetch(`${backend.siteOrigin}${route}`, {
    method,
    headers: { authorization: `Bearer ${editor.accessToken}`, "content-type": "application/json" },
    body: JSON.stringify(body),
  });
  const answeredMs = Date.now() - t0;
  expect(r.status).toBe(200);
  const seenAt = await eventually(() => app.session.execute<number | null>("return window.__seenAt;"), (s) => s !== null, 20_000);
  expect(seenAt).not.toBeNull();
  return { refreshedMs: seenAt! - t0, siteAnsweredMs: answeredMs };
}

const median = (list: number[]) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)]!;

it(`playlist page with ${count} tracks`, async () => {
  const opens = [];
  for (let i = 0; i < 5; i++) {
    await openPlaylists();
    opens.push(await opening());
    console.log("open", JSON.stringify(opens.at(-1)));
  }
  expect(opens.every((o) => o.count === `${count} tracks`)).toBe(true);
  const reads = [];
  for (let i = 0; i < 3; i++) reads.push(await backendRead());
  console.log("reads", JSON.stringify(reads));

  const drops = [];
  for (const [from, to] of [[0, count - 1], [count - 1, 0], [1000, 10], [10, 1000], [5, 6]] as const) {
    const before = await stored();
    const d = await dropping(from, to, before[from]!, before[to]!);
    console.log("drop", from, to, JSON.stringify(d));
    expect(d.moved).toBe(true);
    drops.push(d);
    const expected = [...before];
    const [moved] = expected.splice(from, 1);
    expected.splice(to, 0, moved!);
    // The stored order catches up, and the page's own refresh after it settles.
    await eventually(stored, (o) => o.join() === expected.join(), 20_000);
    await sleep(1500);
  }

  const spare = (await backend.sql<{ id: string }>("select id from public.tracks where user_id = $1", [editor.id]))[0]!.id;
  const lastId = async () =>
    (await backend.sql<{ track_id: string; title: string }>(
      "select pt.track_id, t.title from public.playlist_tracks pt join public.tracks t on t.id = pt.track_id where pt.playlist_id = $1 order by pt.position desc limit 1",
      [playlistId],
    ))[0]!;
  const changes: Record<string, { refreshedMs: number; siteAnsweredMs: number }> = {};
  changes.add = await collaboratorChange("POST", `/api/playlists/${playlistId}/tracks`, { track_ids: [spare] }, `countText() === "${count + 1} tracks"`);
  await sleep(1500);
  // Moving the last row to the top renumbers every row: a burst of ${count} changes.
  const last = await lastId();
  await app.session.execute("window.scrollTo(0, 0);");
  changes.moveToTop = await collaboratorChange("PATCH", `/api/playlists/${playlistId}/tracks/${last.track_id}`, { newIndex: 0 }, `titleAt(0) === ${JSON.stringify(last.title)}`);
  await sleep(1500);
  changes.remove = await collaboratorChange("DELETE", `/api/playlists/${playlistId}/tracks/${spare}`, {}, `countText() === "${count} tracks"`);

  const figures = {
    openToRowsMedianMs: median(opens.map((o) => o.firstRowsMs)),
    openToRowsMaxMs: Math.max(...opens.map((o) => o.firstRowsMs)),
    rowsDrawn: opens[0]!.rowsDrawn,
    backendReadMedianMs: median(reads.map((r) => r.readMs)),
    dropToRowsMedianMs: median(drops.map((d) => d.domMs)),
    dropToRowsMaxMs: Math.max(...drops.map((d) => d.domMs)),
    dropToPaintMedianMs: median(drops.map((d) => d.paintMs)),
    dropToPaintMaxMs: Math.max(...drops.map((d) => d.paintMs)),
    collaborator: changes,
  };
  console.log("playlists:", JSON.stringify(figures));
});
