// Help, analytics and account deletion in the real program against the stand-in: the bug report
// reaches the system opener as a mail with the device lines, played tracks show on the analytics
// page, and a deleted account is signed out here and gone from the backend.
import { randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { eventually } from "../lib/app";
import { findPlayer } from "../lib/player";
import { wavTone } from "../lib/tone";
import { plainTrack, settingsSession, type SettingsSession, type User } from "./settings-session";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 180_000 });

let s: SettingsSession;
let user: User;
const ids = { first: randomUUID(), second: randomUUID() };

beforeAll(async () => {
  s = await settingsSession();
  user = await s.makeUser("help");
  await plainTrack(s.backend, user, ids.first, "First Light", wavTone(8, 300));
  await plainTrack(s.backend, user, ids.second, "Second Wind", wavTone(8, 500));
  await s.signIn(user);
});
afterAll(async () => s?.stop());

it("sends a bug report through the system's mail opener with the device lines", async () => {
  await s.open("/settings/", "Help & Support");
  await s.click("button", "Report a bug");
  const [call] = await eventually(async () => s.app.openerCalls().filter((c) => c.startsWith("mailto:")), (c) => c.length > 0, 15_000);
  expect(call).toBeDefined();
  const mail = new URL(call!);
  expect(mail.pathname).toMatch(/^[^@\s]+@[^@\s]+$/);
  expect(mail.searchParams.get("subject")).toMatch(/^Bug report — Velmor desktop \d+\.\d+\.\d+/);
  const body = mail.searchParams.get("body")!;
  expect(body).toMatch(/^App: Velmor desktop \d+\.\d+\.\d+/m);
  // The system's own name and version from its os-release file, not the kernel's family name.
  const release = readFileSync("/etc/os-release", "utf8");
  const field = (key: string) => release.match(new RegExp(`^${key}=["']?([^"'\n]*)["']?$`, "m"))?.[1] ?? "";
  expect(body).toContain(`\nOS: ${[field("NAME") || "Linux", field("VERSION") || field("VERSION_ID")].filter(Boolean).join(" ")}\n`);
  expect(mail.pathname).not.toContain("[");
  expect(body).toMatch(/^Device: .+ \(x86_64\)$/m);
  expect(body).not.toContain("unknown (unknown)");
});

it("counts played tracks on the analytics page", async () => {
  const entry = (id: string, title: string) => ({ id, title, artist: "Test Tones", storage_path: `${user.id}/${id}.wav`, format: "wav", duration: 8, cover_art_url: null, encryption_version: null, web_storage_path: null });
  const queue = [entry(ids.first, "First Light"), entry(ids.second, "Second Wind")];
  for (const at of [0, 1, 0]) {
    const before = (await s.backend.sql("select 1 from public.user_play_events where user_id = $1", [user.id])).length;
    await s.run(`${findPlayer} findPlayer().playTracks(arguments[0], arguments[1], "tracks");`, queue, at);
    await eventually(() => s.backend.sql("select 1 from public.user_play_events where user_id = $1", [user.id]), (r) => r.length === before + 1, 15_000);
  }
  await s.run(`${findPlayer} findPlayer().togglePlay();`);

  await s.open("/analytics/", "Plays over time");
  await s.page.waitForText("Last 30 days");
  const figures = await s.run<Record<string, string>>(
    `return Object.fromEntries(Array.from(document.querySelectorAll("main p.text-xs")).map((p) => [p.textContent, p.nextElementSibling ? p.nextElementSibling.textContent : ""]));`,
  );
  expect(figures).toMatchObject({ "Total plays": "3", "Unique listeners": "1", "Tracks played": "2" });
  const bars = await s.run<[string, string][]>(`return Array.from(document.querySelectorAll('[role="meter"]')).map((m) => [m.getAttribute("aria-label"), m.getAttribute("aria-valuenow")]);`);
  expect(bars).toEqual([["First Light", "100"], ["Second Wind", "50"]]);
  expect(await s.run<boolean>(`return !!document.querySelector('section[aria-label="Plays over time"] svg');`)).toBe(true);
  // The line is drawn in by animation frames, which a window under the test display only gets
  // while something paints: the picture waits for its end with a pixel changing.
  if (process.env.VELMOR_SHOTS) await s.runAsync(`
    const tick = document.createElement("div");
    tick.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none";
    document.body.appendChild(tick);
    for (let i = 0; i < 80; i++) { tick.style.background = i % 2 ? "rgba(0,0,0,0.02)" : "rgba(0,0,0,0.01)"; await new Promise((r) => setTimeout(r, 30)); }
    tick.remove();`);
  await s.shoot("analytics");
});

it("deletes the account after the three questions and signs out here", async () => {
  await s.open("/settings/", "Permanently delete your account and all associated data.");
  // A refusal at the last question keeps everything.
  await s.answerQuestions(true, "no");
  await s.click("button", "Delete account");
  expect(await eventually(s.asked, (a) => a.length === 3, 15_000)).toHaveLength(3);
  // The third answer is refused: the page goes back to waiting, with nothing sent.
  await eventually(() => s.run<boolean>(`return !document.querySelector('[role="alertdialog"]');`), Boolean, 15_000);
  expect(await s.backend.sql("select id from auth.users where id = $1", [user.id])).toHaveLength(1);

  await s.answerQuestions(true, "delete");
  await s.click("button", "Delete account");
  await s.waitForPath("/sign-in", 30_000);
  expect(await s.asked()).toEqual([
    "Delete your account? This permanently removes all your tracks, playlists, and share links. This cannot be undone.",
    'Are you absolutely sure? Type "delete" in the next step.',
    'Type "delete" to confirm:',
  ]);
  expect(await s.run<string | null>(`return localStorage.getItem("velmor-desktop-auth");`)).toBeNull();
  expect(await s.backend.sql("select id from auth.users where id = $1", [user.id])).toEqual([]);
  expect(await s.backend.sql("select id from public.tracks where user_id = $1", [user.id])).toEqual([]);
  const token = await fetch(`${s.backend.backendOrigin}/auth/v1/token?grant_type=password`, {
    method: "POST",
    headers: { "content-type": "application/json", apikey: s.backend.anonKey },
    body: JSON.stringify({ email: user.email, password: user.password }),
  });
  expect(token.status).toBe(400);
});
