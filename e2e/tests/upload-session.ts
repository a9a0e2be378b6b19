// What the upload and folder-sync page tests share: the stand-in on the ports the pages were built
// for, users signed in to the pages (with or without an account key on this computer), and page
// helpers that act as a user does.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { expect } from "vitest";
import { eventually, paintedScreenshot, sleep, type RunningApp } from "../lib/app";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";
import { passKeySetUp } from "../lib/keySetUp";
import type { Standin } from "../lib/standin";

// A build configured for other stand-in ports names them here.
export function startPagesBackend(): Promise<Standin> {
  return startStandin({
    backendPort: Number(process.env.VELMOR_E2E_BACKEND_PORT ?? settings.backendPort),
    sitePort: Number(process.env.VELMOR_E2E_SITE_PORT ?? settings.sitePort),
    testEndpoints: true,
  });
}

export interface PageUser {
  id: string;
  accessToken: string;
  session: Record<string, unknown>;
  hasKey: boolean;
}

let users = 0;

export async function createPageUser(backend: Standin, app: RunningApp, withKey: boolean): Promise<PageUser> {
  const n = ++users;
  const email = `uploader-${n}-${Date.now()}@example.org`;
  const password = "correct horse battery";
  const created = await fetch(`${backend.backendOrigin}/__test/users`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ email, password, confirmed: true, username: `uploader_${n}_${Date.now() % 100000}` }),
  });
  expect(created.status).toBe(201);
  const token = await fetch(`${backend.backendOrigin}/auth/v1/token?grant_type=password`, {
    method: "POST",
    headers: { "content-type": "application/json", apikey: backend.anonKey },
    body: JSON.stringify({ email, password }),
  });
  const session = (await token.json()) as Record<string, unknown> & { access_token: string; expires_in: number; user: { id: string } };
  expect(token.status).toBe(200);
  session.expires_at ??= Math.floor(Date.now() / 1000) + session.expires_in;
  const user = { id: session.user.id, accessToken: session.access_token, session, hasKey: withKey };
  if (withKey) {
    await app.invoke("keys_prepare_setup", { userId: user.id, reset: false });
    const row = (await app.invoke("keys_commit_setup", { userId: user.id })).ok as Record<string, unknown>;
    await app.invoke("keys_finish_setup", { userId: user.id });
    const inserted = await fetch(`${backend.backendOrigin}/rest/v1/user_keys`, {
      method: "POST",
      headers: { "content-type": "application/json", apikey: backend.anonKey, authorization: `Bearer ${user.accessToken}` },
      body: JSON.stringify({ user_id: user.id, ...row }),
    });
    expect(inserted.status).toBe(201);
  }
  return user;
}

// Puts the user's session where the pages keep it and opens the route in a fresh document. A
// user without keys is led to the encryption page first and goes on with "Not now".
export async function openAs(app: RunningApp, user: PageUser, route: string): Promise<void> {
  const origin = await app.session.execute<string>(
    `localStorage.setItem("velmor-desktop-auth", arguments[0]); return location.origin;`,
    JSON.stringify(user.session),
  );
  await app.session.navigate(new URL(route, origin).href);
  if (!user.hasKey && (await passKeySetUp(app))) await app.session.navigate(new URL(route, origin).href);
  await eventually(
    () => app.session.execute<string>("return document.readyState + ' ' + location.pathname;"),
    (s) => s === `complete ${route}`,
    15_000,
  );
}

const helpers = `
  const byText = (selector, text) => Array.from(document.querySelectorAll(selector)).find((el) => el.textContent.trim() === text);`;

export const pageText = (app: RunningApp) => app.session.execute<string>('return document.body ? document.body.innerText : "";');

export async function waitForText(app: RunningApp, text: string, timeoutMs = 20_000): Promise<string> {
  const seen = await eventually(() => pageText(app), (t) => t.includes(text), timeoutMs);
  expect(seen).toContain(text);
  return seen;
}

export async function click(app: RunningApp, selector: string, text: string): Promise<void> {
  // The page may show its text before the control: wait for it, bounded.
  const clicked = await eventually(
    () =>
      app.session.execute<boolean>(
        `${helpers} const el = byText(arguments[0], arguments[1]); if (!el) return false; el.click(); return true;`,
        selector,
        text,
      ),
    Boolean,
    20_000,
  );
  expect(clicked, `no ${selector} reading "${text}"`).toBe(true);
}

// Screenshots for a person to look at, when asked for; a screenshot that does not come is skipped.
export async function screenshot(app: RunningApp, file: string): Promise<void> {
  const dir = process.env.VELMOR_E2E_SCREENSHOTS;
  if (!dir) return;
  const shot = await Promise.race([paintedScreenshot(app), sleep(10_000).then(() => null)]);
  if (shot) writeFileSync(path.join(dir, file), shot);
}

export async function trackRows(backend: Standin, userId: string) {
  return backend.sql<Record<string, unknown>>("select * from public.tracks where user_id = $1 order by created_at, original_filename", [userId]);
}

export async function storedObject(backend: Standin, user: PageUser, bucket: string, objectPath: string): Promise<Buffer | null> {
  const r = await fetch(`${backend.backendOrigin}/storage/v1/object/${bucket}/${objectPath}`, {
    headers: { apikey: backend.anonKey, authorization: `Bearer ${user.accessToken}` },
  });
  return r.ok ? Buffer.from(await r.arrayBuffer()) : null;
}
