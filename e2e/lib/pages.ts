// Driving the pages as a user does: find by visible text or label, type so React hears it, wait
// for texts and routes, take screenshots; and the stand-in's other devices.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { expect } from "vitest";
import { eventually, launchApp, paintedScreenshot, type RunningApp } from "./app";
import { passKeySetUp } from "./keySetUp";
import { imagePixelsScript, readQr, type Pixels } from "./qr";
import type { Standin } from "./standin";
import settings from "../../dev/backend/settings.json";

// The stand-in's ports: those the program was built with (the defaults unless the build was
// pointed elsewhere, which keeps several test runs on one machine apart).
export const standinPorts = {
  backendPort: Number(process.env.VELMOR_E2E_BACKEND_PORT ?? settings.backendPort),
  sitePort: Number(process.env.VELMOR_E2E_SITE_PORT ?? settings.sitePort),
};

const helpers = `
  const byText = (selector, text) => Array.from(document.querySelectorAll(selector)).find((el) => el.textContent.trim() === text);
  const byLabel = (text) => {
    const label = Array.from(document.querySelectorAll("label")).find((l) => l.textContent.trim() === text);
    return label ? document.getElementById(label.htmlFor) : document.querySelector('[aria-label="' + text + '"]');
  };
  const type = (el, value) => {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };`;

export function pageOf(app: RunningApp) {
  const onPage = <T>(body: string, ...args: unknown[]) => app.session.execute<T>(`${helpers}\n${body}`, ...args);
  const text = () => app.session.execute<string>('return document.body ? document.body.innerText : "";');
  const where = () => app.session.execute<string>("return location.pathname + location.search;");
  return {
    onPage,
    text,
    where,
    async waitForText(wanted: string, timeoutMs = 20_000) {
      const seen = await eventually(text, (t) => t.includes(wanted), timeoutMs);
      expect(seen).toContain(wanted);
    },
    async waitForPath(route: string, timeoutMs = 20_000) {
      const at = (p: string) => p === route || p.startsWith(`${route}/`) || p.startsWith(`${route}?`);
      const seen = await eventually(where, at, timeoutMs);
      expect(at(seen), `at ${seen}, expected ${route}`).toBe(true);
    },
    // Waits for the element: a page may show its text before the controls of a second answer (a
    // link's approval after its title), and on a loaded machine that takes a while.
    async click(selector: string, label: string, timeoutMs = 20_000) {
      const clicked = await eventually(
        () =>
          onPage<boolean>(
            `const el = byText(arguments[0], arguments[1]) ?? document.querySelector(arguments[0] + '[aria-label="' + arguments[1] + '"]');
             if (!el) return false; el.click(); return true;`,
            selector,
            label,
          ),
        (found) => found,
        timeoutMs,
      );
      expect(clicked, `no ${selector} reading "${label}"`).toBe(true);
    },
    async fill(label: string, value: string) {
      const filled = await onPage<boolean>(`const el = byLabel(arguments[0]); if (!el) return false; type(el, arguments[1]); return true;`, label, value);
      expect(filled, `no field "${label}"`).toBe(true);
    },
    // A page of the program loaded as the window would load it.
    async go(route: string) {
      // Later than the script itself: the driver would wait for the new document otherwise.
      await app.session.execute("setTimeout(() => location.assign(arguments[0]), 0);", route);
    },
    async screenshot(name: string) {
      const dir = process.env.VELMOR_SCREENSHOTS ?? path.join(__dirname, "..", "artifacts", "screenshots");
      mkdirSync(dir, { recursive: true });
      writeFileSync(path.join(dir, `${name}.png`), await paintedScreenshot(app));
    },
    // The device-link code on screen, read off its image as the phone's camera would.
    async shownCode(): Promise<string> {
      const image = await eventually(
        () =>
          app.session.executeAsync<Pixels | null>(
            imagePixelsScript(`document.querySelector('img[alt="Code to scan with your iPhone"]')`),
          ),
        (i) => i !== null,
        15_000,
      );
      expect(image, "no code on screen").not.toBeNull();
      const code = readQr(image);
      expect(code, "the code does not read").not.toBeNull();
      return code!;
    },
  };
}

export async function signInWithPassword(page: ReturnType<typeof pageOf>, email: string, password: string) {
  await page.waitForText("Sign in to Velmor");
  await page.click("button", "Or sign in with email/Apple ID");
  await page.waitForText("Welcome back");
  await page.fill("Email or username", email);
  await page.fill("Password", password);
  await page.click("button", "Sign in");
}

export async function createUser(backend: Standin, email: string, username: string, password: string) {
  const created = await fetch(`${backend.backendOrigin}/__test/users`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ email, password, username, confirmed: true }),
  });
  if (!created.ok) throw new Error(`creating ${email}: ${created.status}`);
  const token = await fetch(`${backend.backendOrigin}/auth/v1/token?grant_type=password`, {
    method: "POST",
    headers: { "content-type": "application/json", apikey: backend.anonKey },
    body: JSON.stringify({ email, password }),
  });
  const session = (await token.json()) as { access_token: string; user: { id: string } };
  return { id: session.user.id, email, username, password, token: session.access_token };
}

// The phone app of a signed-in user scanning a code and approving it.
export async function phoneApproves(backend: Standin, phoneToken: string, qr: string, accountKey?: { key: Buffer; keyId: string }) {
  const r = await fetch(`${backend.backendOrigin}/__test/phone/approve-link`, {
    method: "POST",
    headers: { "content-type": "application/json", authorization: `Bearer ${phoneToken}` },
    body: JSON.stringify({ qr, ...(accountKey ? { account_key: accountKey.key.toString("base64"), key_id: accountKey.keyId } : {}) }),
  });
  if (!r.ok) throw new Error(`approving: ${r.status} ${await r.text()}`);
}

// Forgets every keyring item of the user, as a computer that never held the key.
export function clearKeyring(userId: string) {
  const found = execFileSync("gdbus", [
    "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
    "--method", "org.freedesktop.Secret.Service.SearchItems", `{'service': 'app.velmor.e2ee', 'account': 'account-key.${userId}'}`,
  ]).toString();
  for (const item of found.match(/\/org\/freedesktop\/secrets\/collection\/[^',\]\s]+/g) ?? []) {
    execFileSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", item, "--method", "org.freedesktop.Secret.Item.Delete"]);
  }
}

// A file in the user's own folder of the bucket "tracks", stored as the program would store it.
export async function putTrackFile(backend: Standin, user: { token: string }, objectPath: string, bytes: Buffer, type = "audio/wav") {
  const r = await fetch(`${backend.backendOrigin}/storage/v1/object/tracks/${objectPath}`, {
    method: "POST",
    headers: { apikey: backend.anonKey, authorization: `Bearer ${user.token}`, "content-type": type },
    body: new Uint8Array(bytes),
  });
  if (!r.ok) throw new Error(`storing ${objectPath}: ${r.status} ${await r.text()}`);
}

// Sets up the user's key on this computer, as the encryption page would, and writes its row.
export async function withAccountKey(app: RunningApp, backend: Standin, user: { id: string }) {
  await app.invoke("keys_prepare_setup", { userId: user.id, reset: false });
  const committed = (await app.invoke("keys_commit_setup", { userId: user.id })).ok as Record<string, unknown>;
  await app.invoke("keys_finish_setup", { userId: user.id });
  await backend.sql(
    `insert into public.user_keys (user_id, key_id, key_version, public_key, recovery_salt, recovery_wrapped_account_key)
     values ($1, $2, $3, $4, $5, $6)`,
    [user.id, committed.key_id, committed.key_version, committed.public_key, committed.recovery_salt, committed.recovery_wrapped_account_key],
  );
  return { keyId: committed.key_id as string, publicKey: committed.public_key as string };
}

// Clicks the control labelled `label` inside the list row that shows `rowText`.
export async function clickInRow(page: ReturnType<typeof pageOf>, rowText: string, label: string) {
  const clicked = await page.onPage<string | null>(
    `const control = (row) => Array.from(row.querySelectorAll("button, a")).find((b) => b.getAttribute("aria-label") === arguments[1] || b.textContent.trim() === arguments[1]);
     const rows = Array.from(document.querySelectorAll("li")).filter((li) => li.innerText.includes(arguments[0]));
     const row = rows.find(control);
     if (!row) return rows.map((r) => r.outerHTML.slice(0, 400)).join(" | ") || "no row";
     control(row).click();
     return null;`,
    rowText,
    label,
  );
  expect(clicked, `no "${label}" in the row of "${rowText}"`).toBeNull();
}

// A fresh program signed in as the user with a password, at the home page.
export async function launchSignedIn(user: { username: string; password: string }) {
  const app = await launchApp();
  try {
    const page = pageOf(app);
    await signInWithPassword(page, user.username, user.password);
    await passKeySetUp(app);
    await page.waitForPath("/home");
    return { app, page };
  } catch (error) {
    await app.stop();
    throw error;
  }
}
