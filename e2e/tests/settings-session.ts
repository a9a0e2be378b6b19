// What the settings flows share: the stand-in on the ports the pages were built for, the program,
// users made on the stand-in, and page helpers that act as a user does (by label, text and card).
import { execFile } from "node:child_process";
import { createHmac } from "node:crypto";
import { mkdirSync } from "node:fs";
import { promisify } from "node:util";
import { expect } from "vitest";
import { eventually, launchApp, type RunningApp } from "../lib/app";
import { passKeySetUp } from "../lib/keySetUp";
import { libraryDriver } from "../lib/libraryPages";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";
import type { Standin } from "../lib/standin";
import { answerQuestions as answerPageQuestions, askedQuestions } from "../lib/questions";

export interface User {
  id: string;
  email: string;
  password: string;
  username: string;
  accessToken: string;
}

const pageHelpers = `
  const byText = (selector, text, within = document) => Array.from(within.querySelectorAll(selector)).find((el) => el.textContent.trim() === text);
  const card = (title) => document.querySelector('section[aria-label="' + title + '"]');
  const byLabel = (text) => {
    const label = Array.from(document.querySelectorAll("label")).find((l) => l.textContent.trim() === text);
    return label && label.htmlFor ? document.getElementById(label.htmlFor) : document.querySelector('[aria-label="' + text + '"]');
  };
  const type = (el, value) => {
    const proto = [HTMLTextAreaElement, HTMLSelectElement, HTMLInputElement].find((k) => el instanceof k).prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  };`;

let made = 0;

export async function settingsSession() {
  const backend: Standin = await startStandin({
    backendPort: Number(process.env.VELMOR_E2E_BACKEND_PORT ?? settings.backendPort),
    sitePort: Number(process.env.VELMOR_E2E_SITE_PORT ?? settings.sitePort),
    testEndpoints: true,
  });
  let app: RunningApp;
  try {
    app = await launchApp();
  } catch (error) {
    await backend.stop();
    throw error;
  }
  const shots = process.env.VELMOR_SHOTS;
  if (shots) mkdirSync(shots, { recursive: true });
  const driver = libraryDriver(app, shots ?? "/tmp");

  const run = <T>(body: string, ...args: unknown[]) => app.session.execute<T>(`${pageHelpers}\n${body}`, ...args);
  const runAsync = <T>(body: string, ...args: unknown[]) => app.session.executeAsync<T>(`${pageHelpers}\n${body}`, ...args);
  // A body answers false when what it acts on is not there yet; a loaded machine shows a page's
  // text a while before its controls, so it is tried again, bounded.
  const act = async (body: string, ...args: unknown[]) =>
    expect(await eventually(() => run<boolean>(body, ...args), Boolean, 20_000), body).toBe(true);

  async function makeUser(name: string, password = "Tr4ck-Vault-1"): Promise<User> {
    const username = `${name}_${++made}${Date.now() % 10000}`.slice(0, 20);
    const email = `${username}@example.org`;
    const created = await fetch(`${backend.backendOrigin}/__test/users`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ email, password, confirmed: true, username }),
    });
    expect(created.status, await created.clone().text()).toBe(201);
    const token = await fetch(`${backend.backendOrigin}/auth/v1/token?grant_type=password`, {
      method: "POST",
      headers: { "content-type": "application/json", apikey: backend.anonKey },
      body: JSON.stringify({ email, password }),
    });
    const session = (await token.json()) as { access_token: string; user: { id: string } };
    expect(token.status).toBe(200);
    return { id: session.user.id, email, password, username, accessToken: session.access_token };
  }

  const path = () => app.session.execute<string>("return location.pathname + location.search;");
  async function waitForPath(route: string, timeout = 20_000) {
    const at = (p: string) => p === route || p.startsWith(`${route}/`) || p.startsWith(`${route}?`);
    const seen = await eventually(path, at, timeout);
    expect(at(seen), `at ${seen}, expected ${route}`).toBe(true);
  }

  // Signs in through the sign-in page; `code` answers the second-factor step when there is one.
  async function signIn(user: Pick<User, "email" | "password">, code?: () => string) {
    await driver.signIn(user.email, user.password);
    if (code) {
      await driver.waitForText("Enter the 6-digit code from your authenticator app.");
      await fill("Authenticator code", code());
      await click("button", "Verify");
      await passKeySetUp(app);
    }
    await waitForPath("/home");
  }

  // Leaves for the sign-in page the way the settings page does.
  async function signOut() {
    await open("/settings/", "Sign out of your account on this device.");
    await click('section[aria-label="Sign out"] button', "Sign out");
    await waitForPath("/sign-in");
  }

  // Opens a route in a fresh document and waits for a text of it.
  // The old document is marked, so that a text it still shows does not count as the new one's.
  async function open(route: string, expected: string) {
    await app.session.execute("window.__e2eLeft = true; location.href = arguments[0];", route);
    const fresh = () => app.session.execute<boolean>("return !window.__e2eLeft && document.readyState === 'complete';").catch(() => false);
    expect(await eventually(fresh, Boolean, 30_000), `no fresh document at ${route}`).toBe(true);
    await driver.waitForText(expected, 30_000);
  }

  async function click(selector: string, text: string) {
    await act(`const el = byText(arguments[0], arguments[1]); if (!el) return false; el.click(); return true;`, selector, text);
  }
  async function fill(label: string, value: string) {
    await act(`const el = byLabel(arguments[0]); if (!el) return false; type(el, arguments[1]); return true;`, label, value);
  }
  // Answers the page's own questions as a person does, keeping what was asked.
  const answerQuestions = (confirm: boolean, prompt: string | null = null) => answerPageQuestions(app, confirm, prompt);
  const asked = () => askedQuestions(app);

  // A picture for a person to look at, when VELMOR_SHOTS names a folder; `section` is scrolled to.
  async function shoot(name: string, section?: string) {
    if (!shots) return;
    if (section) await run(`card(arguments[0])?.scrollIntoView({ block: "center" });`, section);
    await driver.shoot(name);
  }

  async function stop() {
    await app?.stop();
    await backend.stop();
  }

  return { backend, app, page: driver, run, runAsync, act, makeUser, signIn, signOut, open, click, fill, answerQuestions, asked, path, waitForPath, shoot, stop };
}

export type SettingsSession = Awaited<ReturnType<typeof settingsSession>>;

// RFC 6238 with SHA-1, 30-second steps and 6 digits, as an authenticator app computes it.
export function totp(secret: string, unixSeconds = Date.now() / 1000): string {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = 0;
  let value = 0;
  const key: number[] = [];
  for (const ch of secret.replace(/[\s=]/g, "").toUpperCase()) {
    value = (value << 5) | alphabet.indexOf(ch);
    bits += 5;
    if (bits >= 8) {
      key.push((value >>> (bits - 8)) & 255);
      bits -= 8;
    }
  }
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(unixSeconds / 30)));
  const mac = createHmac("sha1", Buffer.from(key)).update(counter).digest();
  const offset = mac[mac.length - 1]! & 15;
  return String((mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000).padStart(6, "0");
}

// Inserts a plain (unencrypted) track whose audio the stand-in's storage holds.
export async function plainTrack(backend: Standin, user: User, id: string, title: string, audio: Buffer) {
  const storage = `${user.id}/${id}.wav`;
  const put = await fetch(`${backend.backendOrigin}/__test/storage/tracks/${storage}`, { method: "PUT", headers: { "content-type": "audio/wav" }, body: new Uint8Array(audio) });
  expect(put.ok).toBe(true);
  await backend.sql(
    "insert into public.tracks (id, user_id, title, artist, format, duration, file_size, storage_path, original_filename) values ($1, $2, $3, 'Test Tones', 'wav', 8, $4, $5, $6)",
    [id, user.id, title, audio.length, storage, `${title}.wav`],
  );
}

const run = promisify(execFile);

// Answers the program's native folder dialog as a user would with the keyboard (xdotool under the
// test display): the dialog is found by its title, the location typed and accepted.
export async function answerFolderDialog(title: string, folder: string): Promise<void> {
  const found = await eventually(
    () => run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).then((r) => r.stdout.trim().split("\n")[0] ?? "", () => ""),
    (id) => id !== "",
    20_000,
  );
  expect(found, `no window "${title}"`).not.toBe("");
  await run("xdotool", ["windowfocus", "--sync", found]);
  // It opens on the recent files, where a typed location is not taken; the home folder first.
  await run("xdotool", ["key", "--clearmodifiers", "alt+Home"]);
  await run("xdotool", ["key", "--clearmodifiers", "ctrl+l"]);
  await run("xdotool", ["type", "--delay", "15", folder]);
  // The first Return may only open the typed folder; the next one chooses it.
  const open = () => run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).then(() => true, () => false);
  for (let i = 0; i < 3 && (await open()); i++) {
    await run("xdotool", ["key", "Return"]);
    await eventually(open, (still) => !still, 2000);
  }
  expect(await open(), `the dialog "${title}" stayed open`).toBe(false);
}
