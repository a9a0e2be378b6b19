// The library pages of the real program against the stand-in: a user with plain and encrypted
// tracks, a playlist, and a track another user shared. Home greets and lists, the tracks page
// sorts, searches, switches views (kept after a reload), selects with Ctrl+click, shows info and
// downloads a plain track into the download folder, and the shared-with-you section lists the
// shared track. Screenshots of every page go to $VELMOR_SHOTS (or a temporary folder).
import { randomUUID } from "node:crypto";
import { mkdirSync, readFileSync, readdirSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { eventually, launchApp, type RunningApp } from "../lib/app";
import { libraryDriver } from "../lib/libraryPages";
import { signedInUser, type SignedInUser } from "../lib/standin";
import { wavTone } from "../lib/tone";
import { addTrackRow } from "../lib/trackRows";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";

// Each step waits on a real window under a shared machine's load.
vi.setConfig({ testTimeout: 180_000, hookTimeout: 180_000 });

const shots = process.env.VELMOR_SHOTS ?? path.join(tmpdir(), "velmor-library-shots");
const password = "Tr4ck-Vault";
const tone = wavTone(2);

let app: RunningApp;
let backend: Awaited<ReturnType<typeof startStandin>>;
let owner: SignedInUser;
let friend: SignedInUser;
const ids = { amber: randomUUID(), cobalt: randomUUID(), dune: randomUUID(), shared: randomUUID(), playlist: randomUUID() };

async function putObject(user: SignedInUser, objectPath: string, bytes: Buffer, type = "audio/wav") {
  const r = await fetch(`${backend.backendOrigin}/storage/v1/object/tracks/${objectPath}`, {
    method: "POST",
    headers: { apikey: backend.anonKey, authorization: `Bearer ${user.accessToken}`, "content-type": type },
    body: new Uint8Array(bytes),
  });
  if (!r.ok) throw new Error(`storing ${objectPath}: ${r.status} ${await r.text()}`);
}

const addTrack = (user: SignedInUser, id: string, row: Record<string, unknown>, daysAgo: number) => addTrackRow(backend, user, id, row, daysAgo, tone.length);

beforeAll(async () => {
  backend = await startStandin({ backendPort: settings.backendPort, sitePort: settings.sitePort, testEndpoints: true });
  owner = await signedInUser(backend, `owner-${Date.now()}@example.org`, password);
  friend = await signedInUser(backend, `friend-${Date.now()}@example.org`, password);
  await backend.sql("update public.profiles set username = $2 where id = $1", [owner.id, "lib_owner"]);
  await backend.sql("update public.profiles set username = $2 where id = $1", [friend.id, "lib_friend"]);

  await putObject(owner, `${owner.id}/${ids.amber}.wav`, tone);
  await putObject(owner, `${owner.id}/${ids.dune}.wav`, tone);
  await addTrack(owner, ids.amber, { title: "Amber Sky", artist: "Mia", album: "Coast", storage_path: `${owner.id}/${ids.amber}.wav`, format: "WAV", duration: 2, bitrate: 705, bpm: 120 }, 3);
  await addTrack(owner, ids.cobalt, { title: "Cobalt", artist: "Lune", storage_path: `${owner.id}/${ids.cobalt}.velm`, format: "WAV", duration: 185, encryption_version: 1 }, 1);
  await addTrack(owner, ids.dune, { title: "Dune <b>bold</b>", artist: "Zed", storage_path: `${owner.id}/${ids.dune}.wav`, format: "WAV", duration: 2 }, 0);
  await backend.sql("insert into public.playlists (id, user_id, name) values ($1, $2, $3)", [ids.playlist, owner.id, "Road trip"]);

  await putObject(friend, `${friend.id}/${ids.shared}.wav`, tone);
  await addTrack(friend, ids.shared, { title: "Tide", artist: "Ann", storage_path: `${friend.id}/${ids.shared}.wav`, format: "WAV", duration: 2 }, 2);
  await backend.sql(
    "insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status) values ($1, $2, $3, 'accepted')",
    [ids.shared, friend.id, owner.id],
  );

  mkdirSync(shots, { recursive: true });
  // The window may take longer than the driver waits for it on a loaded machine: try again.
  for (let attempt = 1; ; attempt++) {
    try {
      app = await launchApp();
      break;
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
  page = libraryDriver(app, shots);
});

afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

let page: ReturnType<typeof libraryDriver>;
const onPage = <T>(body: string, ...args: unknown[]) => page.onPage<T>(body, ...args);
const pageText = () => page.pageText();
const currentPath = () => page.currentPath();
const waitForText = (text: string) => page.waitForText(text);
const act = (body: string, ...args: unknown[]) => page.act(body, ...args);
const shoot = (name: string) => page.shoot(name);
const goTo = (route: string, expected: string) => page.goTo(route, expected);

it("signs in and lands on home, greeted by user name, with the newest items", async () => {
  await page.signIn(owner.email, password);
  // The header can show "@lib_owner" before the greeting is drawn: wait for the greeting itself.
  const home = await eventually(pageText, (t) => /Good (morning|afternoon|evening), lib_owner/.test(t), 15_000);
  expect(home).toMatch(/Good (morning|afternoon|evening), lib_owner/);
  await waitForText("Recently added");
  expect(home).toContain("Road trip");
  const added = await pageText();
  expect(added.indexOf("Dune <b>bold</b>")).toBeLessThan(added.indexOf("Cobalt"));
  expect(added).not.toContain("Tide");
  await shoot("home");
});

it("lists the own tracks, sorts and searches them, and keeps the grid view", async () => {
  await goTo("/tracks", "My tracks");
  await waitForText("3 tracks");
  await waitForText("Shared with you");
  const text = await pageText();
  expect(text).toContain("Ann · from @lib_friend");
  expect(text.indexOf("Dune <b>bold</b>")).toBeLessThan(text.indexOf("Amber Sky"));
  expect(await onPage<number>(`return document.querySelectorAll("b").length;`)).toBe(0);
  await shoot("tracks-list");

  // The sort is the page's own menu: its button opens the list, a press on an option chooses.
  await act(`const b = document.querySelector('[aria-haspopup="listbox"][aria-label^="Sort"]'); if (!b) return false; b.click(); return true;`);
  await act(`const o = byText("[role=option]", "Title A–Z"); if (!o) return false; o.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 })); return true;`);
  const byTitle = await eventually(pageText, (t) => t.indexOf("Amber Sky") < t.indexOf("Cobalt"));
  expect(byTitle.indexOf("Cobalt")).toBeLessThan(byTitle.indexOf("Dune <b>bold</b>"));

  await act(`type(byLabel("Search by title or artist…"), "  ZED "); return true;`);
  const searched = await eventually(pageText, (t) => !t.includes("Amber Sky"));
  expect(searched).toContain("Dune <b>bold</b>");
  await act(`byLabel("Clear search").click(); return true;`);
  await waitForText("Amber Sky");

  await act(`byLabel("Grid view").click(); return true;`);
  await eventually(() => onPage<string | null>(`return localStorage.getItem("velmor-view");`), (v) => v === "grid");
  await shoot("tracks-grid");
  await app.session.execute("location.reload();");
  await waitForText("My tracks");
  await waitForText("Amber Sky");
  expect(await onPage<string>(`return byLabel("Grid view").getAttribute("aria-pressed");`)).toBe("true");
  await act(`byLabel("List view").click(); return true;`);
  await waitForText("Amber Sky");
});

it("selects with Ctrl+click and shows a track's facts from its menu", async () => {
  for (const title of ["Amber Sky", "Cobalt"]) {
    await act(`rowOf(arguments[0]).dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true })); return true;`, title);
  }
  await waitForText("2 selected");
  await act(`byText("button", "Deselect all").click(); return true;`);
  await eventually(pageText, (t) => !t.includes("2 selected"));

  await act(`rowOf("Amber Sky").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 400, clientY: 300 })); return true;`);
  await waitForText("Edit metadata");
  await shoot("tracks-menu");
  await act(`byText("[role=menuitem]", "Info").dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 })); return true;`);
  const info = await waitForText("Track info");
  expect(info).toContain("Amber Sky.wav");
  expect(info).toContain("705 kbps");
  await act(`byLabel("Close").click(); return true;`);
  await eventually(pageText, (t) => !t.includes("Track info"));
});

it("downloads a plain track into the download folder under its title, never replacing a file", async () => {
  const folder = path.join(app.home, "Downloads");
  const saved = () => {
    try {
      return readdirSync(folder).filter((n) => !n.endsWith(".wkdownload")).sort();
    } catch {
      return [];
    }
  };
  for (let i = 0; i < 2; i++) {
    await act(`rowOf("Amber Sky").querySelector('[aria-label="Download"]').click(); return true;`);
    await eventually(async () => saved(), (names) => names.length === i + 1, 15_000);
  }
  await eventually(async () => saved().map((n) => statSync(path.join(folder, n)).size), (sizes) => sizes.every((s) => s === tone.length), 15_000);
  expect(saved()).toEqual(["Amber Sky (1).wav", "Amber Sky.wav"]);
  expect(readFileSync(path.join(folder, "Amber Sky.wav")).equals(tone)).toBe(true);
  expect(statSync(path.join(folder, "Amber Sky.wav")).mode & 0o777).toBe(0o600);
  expect(app.openerCalls()).toEqual([]);
  expect(await currentPath()).toMatch(/^\/tracks\/?$/);
});

it("opens a track's page from its row and shows its facts", async () => {
  await act(`rowOf("Amber Sky").querySelector('[aria-label="Edit"]').click(); return true;`);
  await waitForText("← My tracks");
  const page = await waitForText("Version history");
  expect(page).toContain("WAV · 705 kbps · 0:02 · 120 BPM");
  expect(await onPage<string>(`return byText("span", "Title").parentElement.querySelector("input").value;`)).toBe("Amber Sky");
  expect(await currentPath()).toBe(`/track/?id=${ids.amber}`);
  await shoot("track");
});

it("opens search with its hint", async () => {
  await app.session.execute(`location.href = "/search/";`);
  await waitForText("Search your tracks, playlists, and people");
  await shoot("search");
});
