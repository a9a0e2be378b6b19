// The library flows that go through the web site's library endpoints (track edits and deletes,
// playlists, search). They run once the stand-in answers those endpoints and are skipped before.
import { randomUUID } from "node:crypto";
import { afterAll, beforeAll, expect, it, vi, type TestContext } from "vitest";
import { eventually, launchApp, type RunningApp } from "../lib/app";
import { libraryDriver } from "../lib/libraryPages";
import { signedInUser, type SignedInUser } from "../lib/standin";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";

vi.setConfig({ testTimeout: 180_000, hookTimeout: 180_000 });

const password = "Tr4ck-Vault";
let backend: Awaited<ReturnType<typeof startStandin>>;
let app: RunningApp;
let owner: SignedInUser;
let page: ReturnType<typeof libraryDriver>;
let siteAnswers = false;
const ids = { keep: randomUUID(), gone: randomUUID(), playlist: randomUUID() };

beforeAll(async () => {
  backend = await startStandin({ backendPort: settings.backendPort, sitePort: settings.sitePort, testEndpoints: true });
  owner = await signedInUser(backend, `site-owner-${Date.now()}@example.org`, password);
  await backend.sql("update public.profiles set username = $2 where id = $1", [owner.id, "site_owner"]);
  const probe = await fetch(`${backend.siteOrigin}/api/playlists`, { headers: { authorization: `Bearer ${owner.accessToken}` } });
  siteAnswers = probe.status !== 404;
  if (!siteAnswers) return;
  for (const [id, title] of [[ids.keep, "Keeper"], [ids.gone, "Goner"]] as const) {
    await backend.sql(
      "insert into public.tracks (id, user_id, title, artist, format, file_size, storage_path, original_filename) values ($1, $2, $3, 'Mia', 'MP3', 1000, $4, $5)",
      [id, owner.id, title, `${owner.id}/${id}.mp3`, `${title}.mp3`],
    );
  }
  await backend.sql("insert into public.playlists (id, user_id, name) values ($1, $2, 'Mixtape')", [ids.playlist, owner.id]);
  app = await launchApp();
  page = libraryDriver(app, process.env.VELMOR_SHOTS ?? "/tmp");
  await page.signIn(owner.email, password);
  await page.waitForText("Recently added");
});

afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

const needsSite = (ctx: TestContext) => {
  if (!siteAnswers) ctx.skip();
};

it("adds a Ctrl+click selection to a playlist and deletes a track", async (ctx) => {
  needsSite(ctx);
  await page.goTo("/tracks", "2 tracks");
  for (const title of ["Keeper", "Goner"]) {
    await page.act(`rowOf(arguments[0]).dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true })); return true;`, title);
  }
  await page.act(`byText("button", "Add to playlist").click(); return true;`);
  await page.waitForText("Add 2 tracks to playlist");
  await page.waitForText("Mixtape");
  await page.act(`byText("[role=dialog] button", "Mixtape").click(); return true;`);
  const rows = await eventually(
    () => backend.sql<{ track_id: string }>("select track_id from public.playlist_tracks where playlist_id = $1", [ids.playlist]),
    (r) => r.length === 2,
  );
  expect(rows.map((r) => r.track_id).sort()).toEqual([ids.keep, ids.gone].sort());

  await page.act(`rowOf("Goner").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 300, clientY: 300 })); return true;`);
  await page.act(`byText("[role=menuitem]", "Delete").dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 })); return true;`);
  await page.act(`byText("[role=dialog] button", "Delete").click(); return true;`);
  await eventually(page.pageText, (t) => t.includes("1 track") && !t.includes("Goner"));
  expect(await backend.sql("select id from public.tracks where id = $1", [ids.gone])).toEqual([]);
});

it("saves edits on the track page", async (ctx) => {
  needsSite(ctx);
  await page.act(`rowOf("Keeper").querySelector('[aria-label="Edit"]').click(); return true;`);
  await page.waitForText("Version history");
  await page.act(`type(byText("span", "Artist").parentElement.querySelector("input"), "Ann"); type(byText("span", "Year").parentElement.querySelector("input"), "19x99"); return true;`);
  await page.act(`byText("button", "Save changes").click(); return true;`);
  await page.waitForText("Saved ✓");
  expect(await backend.sql("select artist, year from public.tracks where id = $1", [ids.keep])).toEqual([{ artist: "Ann", year: 1999 }]);
});

it("finds tracks and playlists by search", async (ctx) => {
  needsSite(ctx);
  await app.session.execute(`location.href = "/search/";`);
  await page.waitForText("Search your tracks, playlists, and people");
  await page.act(`type(byLabel("Tracks, playlists, people…"), "mix"); return true;`);
  await page.waitForText("Mixtape");
  await page.shoot("search-results");
});
