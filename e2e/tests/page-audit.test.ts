// Every route of the real program with data, as a person sees it: at the smallest window (900x600)
// and a large one (1600x1000), each page is audited with axe-core in the window itself (contrast
// included, which only a layout engine can judge), must not scroll sideways, and is photographed
// for a person to look at ($VELMOR_E2E_SCREENSHOTS). The layers over the pages (a track's menu,
// its info, the sort menu, the shortcuts help, a question, the queue and the full-screen player)
// are audited and photographed too.
import { randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { eventually, launchApp, type RunningApp } from "../lib/app";
import { wavTone } from "../lib/tone";
import { createPageUser, screenshot, startPagesBackend, type PageUser } from "./upload-session";
import type { Standin } from "../lib/standin";
import { addTrackRow } from "../lib/trackRows";
import { putTrackFile } from "../lib/pages";

vi.setConfig({ testTimeout: 240_000, hookTimeout: 240_000 });

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const tone = wavTone(30);
const sizes = [
  { width: 900, height: 600 },
  { width: 1600, height: 1000 },
] as const;

let app: RunningApp;
let backend: Standin;
let owner: PageUser;
let friend: PageUser;
const ids = {
  amber: randomUUID(),
  cobalt: randomUUID(),
  dune: randomUUID(),
  shared: randomUUID(),
  playlist: randomUUID(),
};

async function sql(query: string, values: unknown[] = []) {
  return backend.sql(query, values);
}

const putObject = (user: PageUser, objectPath: string, bytes: Buffer) => putTrackFile(backend, { token: user.accessToken }, objectPath, bytes);

const addTrack = (user: PageUser, id: string, row: Record<string, unknown>, daysAgo: number) => addTrackRow(backend, user, id, row, daysAgo, tone.length);

beforeAll(async () => {
  backend = await startPagesBackend();
  app = await launchApp();
  owner = await createPageUser(backend, app, true);
  friend = await createPageUser(backend, app, false);
  await sql("update public.profiles set display_name = 'Mia Mixes', bio = 'Late-night tapes, mostly synths.', is_public = true where id = $1", [owner.id]);
  await sql("update public.profiles set display_name = 'Ann', is_public = true where id = $1", [friend.id]);

  await putObject(owner, `${owner.id}/${ids.amber}.wav`, tone);
  await addTrack(owner, ids.amber, { title: "Amber Sky", artist: "Mia", album: "Coast", storage_path: `${owner.id}/${ids.amber}.wav`, format: "WAV", duration: 30, bitrate: 1411, bpm: 120 }, 40);
  await addTrack(owner, ids.cobalt, { title: "Cobalt Hours of a Very Long Title That Has To Be Cut Somewhere", artist: "Lune", storage_path: `${owner.id}/${ids.cobalt}.velm`, format: "FLAC", duration: 185, encryption_version: 1 }, 1);
  await putObject(owner, `${owner.id}/${ids.dune}.wav`, tone);
  await addTrack(owner, ids.dune, { title: "Dune", artist: null, storage_path: `${owner.id}/${ids.dune}.wav`, format: "WAV", duration: 30 }, 0);
  await sql("insert into public.playlists (id, user_id, name) values ($1, $2, $3)", [ids.playlist, owner.id, "Road trip"]);
  for (const [i, track] of [ids.amber, ids.dune].entries()) {
    await sql("insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, $3)", [ids.playlist, track, i]);
  }

  await putObject(friend, `${friend.id}/${ids.shared}.wav`, tone);
  await addTrack(friend, ids.shared, { title: "Tide Tables", artist: "Ann", storage_path: `${friend.id}/${ids.shared}.wav`, format: "WAV", duration: 30 }, 2);
  await sql("insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status) values ($1, $2, $3, 'accepted')", [ids.shared, friend.id, owner.id]);
});

afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

const run = <T>(script: string, ...args: unknown[]) => app.session.execute<T>(script, ...args);
const pageText = () => run<string>('return document.body ? document.body.innerText : "";');

async function waitForText(text: string, timeout = 30_000) {
  const seen = await eventually(pageText, (t) => t.includes(text), timeout);
  expect(seen, `waiting for "${text}"`).toContain(text);
}

// Opens a route in a fresh document, signed in as `user` (or signed out).
async function open(user: PageUser | null, route: string, expected: string) {
  const origin = await run<string>("return location.origin;");
  if (user) await run(`localStorage.setItem("velmor-desktop-auth", arguments[0]);`, JSON.stringify(user.session));
  else await run(`localStorage.removeItem("velmor-desktop-auth");`);
  await app.session.navigate(new URL(route, origin).href);
  await waitForText(expected);
}

interface Finding {
  id: string;
  impact: string;
  help: string;
  nodes: string[];
}

// axe-core in the window: the serious and critical findings, contrast included.
async function audit(): Promise<Finding[]> {
  await run(`if (!window.axe) { ${axeSource}\n }`);
  return app.session.executeAsync<Finding[]>(`
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.slice(0, 5).map((n) => n.target.join(" ") + " " + (n.failureSummary || "").replace(/\\s+/g, " ").slice(0, 160)) }));`);
}

// What a page must not do at any size: scroll sideways, or draw text outside the window.
async function layoutProblems(): Promise<string[]> {
  return run<string[]>(`
    const problems = [];
    const W = document.documentElement.clientWidth;
    if (document.documentElement.scrollWidth > W + 1) problems.push("scrolls sideways: " + document.documentElement.scrollWidth + " > " + W);
    for (const el of document.querySelectorAll("header[data-app-header] *")) {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.right > W + 1) problems.push("header part past the edge: " + el.tagName + " " + (el.textContent || "").trim().slice(0, 30));
    }
    return problems.slice(0, 5);`);
}

async function check(name: string) {
  await new Promise((r) => setTimeout(r, 500));
  const findings = await audit();
  const layout = await layoutProblems();
  const size = await run<string>("return innerWidth + 'x' + innerHeight;");
  await screenshot(app, `${name}-${size}.png`);
  expect(findings, `${name} at ${size}: ${JSON.stringify(findings, null, 1)}`).toEqual([]);
  expect(layout, `${name} at ${size}`).toEqual([]);
}

async function atEachSize(name: string, show: () => Promise<void>) {
  for (const size of sizes) {
    await app.session.setWindowRect(size);
    await eventually(() => run<number>("return innerWidth;"), (w) => Math.abs(w - size.width) < 40, 10_000);
    await show();
    await check(name);
  }
}

const pressOn = (selector: string, key: string, extra: Record<string, unknown> = {}) =>
  run(`const el = document.querySelector(arguments[0]); el.focus(); el.dispatchEvent(new KeyboardEvent("keydown", { key: arguments[1], bubbles: true, cancelable: true, ...arguments[2] }));`, selector, key, extra);

describe("the pages signed out", () => {
  it.each([
    ["sign-in", "/sign-in/", "Sign in to Velmor"],
    ["sign-up", "/sign-up/", "Create your account"],
    ["forgot-password", "/sign-in/forgot/", "Reset"],
    ["check-email", "/sign-up/check-email/?email=new%40example.org", "new@example.org"],
  ])("%s", async (name, route, expected) => {
    await atEachSize(name, () => open(null, route, expected));
  });
});

describe("the pages signed in, with data", () => {
  it.each([
    ["home", "/home/", "Recently added"],
    ["tracks", "/tracks/", "Shared with you"],
    ["upload", "/tracks/upload/", "Upload tracks"],
    ["playlists", "/playlists/", "Road trip"],
    ["settings", "/settings/", "Help & Support"],
    ["profile", "/profile/", "Mia Mixes"],
    ["shares", "/shares/", "Shares"],
    ["analytics", "/analytics/", "Plays over time"],
    ["search", "/search/", "Search your tracks, playlists, and people"],
    ["encryption", "/encryption/", "ncryption"],
  ])("%s", async (name, route, expected) => {
    await atEachSize(name, () => open(owner, route, expected));
  });

  it("a track, a playlist and another user's page", async () => {
    await atEachSize("track", () => open(owner, `/track/?id=${ids.amber}`, "Version history"));
    await atEachSize("playlist", () => open(owner, `/playlist/?id=${ids.playlist}`, "Amber Sky"));
    const username = (await backend.sql<{ username: string }>("select username from public.profiles where id = $1", [friend.id]))[0]?.username ?? "";
    expect(username).not.toBe("");
    await atEachSize("user", () => open(owner, `/user/?id=${encodeURIComponent(username)}`, "Ann"));
  });

  it("search finds a shared track as well as the own ones", async () => {
    await atEachSize("search-results", async () => {
      await open(owner, "/search/", "Search your tracks, playlists, and people");
      await run(`const f = document.querySelector("[data-search-field]"); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(f, "tide"); f.dispatchEvent(new Event("input", { bubbles: true }));`);
      await waitForText("Tide Tables");
    });
  });

  it("the layers over the tracks page hide what is behind them and take the keyboard", async () => {
    const row = (title: string) => `Array.from(document.querySelectorAll("li[data-row]")).find((li) => li.textContent.includes(${JSON.stringify(title)}))`;
    await atEachSize("tracks-menu", async () => {
      await open(owner, "/tracks/", "Amber Sky");
      await run(`const r = ${row("Amber Sky")}; r.focus(); r.dispatchEvent(new KeyboardEvent("keydown", { key: "F10", shiftKey: true, bubbles: true, cancelable: true }));`);
      await eventually(() => run<boolean>(`return document.activeElement?.getAttribute("role") === "menuitem";`), Boolean, 10_000);
    });
    await atEachSize("tracks-info", async () => {
      await open(owner, "/tracks/", "Amber Sky");
      await run(`${row("Amber Sky")}.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 300, clientY: 200 }));`);
      await waitForText("Edit metadata");
      await run(`Array.from(document.querySelectorAll("[role=menuitem]")).find((b) => b.textContent.trim() === "Info").dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));`);
      await waitForText("Track info");
    });
    await atEachSize("tracks-sort", async () => {
      await open(owner, "/tracks/", "Amber Sky");
      await run(`document.querySelector('[aria-haspopup="listbox"]').click();`);
      await waitForText("Shortest first");
    });
    await atEachSize("shortcuts-help", async () => {
      await open(owner, "/tracks/", "Amber Sky");
      await pressOn("main", "?");
      await waitForText("Keyboard shortcuts");
    });
    await atEachSize("question", async () => {
      await open(owner, "/tracks/", "Amber Sky");
      await run(`${row("Dune")}.dispatchEvent(new MouseEvent("click", { bubbles: true, ctrlKey: true }));`);
      await waitForText("1 selected");
      await run(`Array.from(document.querySelectorAll("button")).find((b) => b.textContent.trim() === "Delete").click();`);
      await eventually(() => run<boolean>(`return !!document.querySelector('[role="alertdialog"]');`), Boolean, 10_000);
    });
  });

  it("plays from the keyboard, shows the queue and the full-screen player", async () => {
    const row = (title: string) => `Array.from(document.querySelectorAll("li[data-row]")).find((li) => li.textContent.includes(${JSON.stringify(title)}))`;
    await atEachSize("player-queue", async () => {
      await open(owner, "/tracks/", "Amber Sky");
      await run(`const r = ${row("Dune")}; r.focus(); r.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));`);
      await eventually(() => run<boolean>(`return !!document.querySelector('[data-testid="player-bar"]');`), Boolean, 20_000);
      const said = await eventually(() => run<string>(`return document.querySelector('[data-testid="player-bar"] [aria-live]')?.textContent ?? "";`), (t) => t.includes("Dune"), 20_000);
      expect(said).toBe("Now playing: Dune");
      await run(`document.querySelector('[data-testid="player-bar"] button[aria-label="Queue"]').click();`);
      await eventually(() => run<string>(`return document.querySelector('[role="region"][aria-label="Queue"]')?.textContent ?? "";`), (t) => t.includes("Now playing"), 10_000);
    });
    await atEachSize("player-full-screen", async () => {
      await run(`document.querySelector('[data-testid="player-bar"] button[data-expand-player]').click();`);
      await eventually(() => run<boolean>(`return !!document.querySelector('[role="dialog"][aria-label="Now Playing"]');`), Boolean, 10_000);
    });
  });
});
