// The account pages of the real program against the stand-in: sign up with the mailed code,
// choose a user name, sign out, then sign in with the password (a wrong one first); an account
// without keys is led to the encryption page after each.
import { afterAll, beforeAll, expect, it } from "vitest";
import { eventually, launchApp, type RunningApp } from "../lib/app";
import { sendForm } from "../lib/forms";
import { signUpThroughPages } from "../lib/signUp";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";

const email = "new.listener@example.org";
const password = "Tr4ck-Vault";
const username = "new_listener";

let app: RunningApp;
let backend: Awaited<ReturnType<typeof startStandin>>;

beforeAll(async () => {
  backend = await startStandin({ backendPort: settings.backendPort, sitePort: settings.sitePort, testEndpoints: true });
  app = await launchApp();
});
afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

// Page helpers: find by visible text or label, type as a user does (React hears input events).
const pageHelpers = `
  const byText = (selector, text) => Array.from(document.querySelectorAll(selector)).find((el) => el.textContent.trim() === text);
  const byLabel = (text) => {
    const label = Array.from(document.querySelectorAll("label")).find((l) => l.textContent.trim() === text);
    return label ? document.getElementById(label.htmlFor) : document.querySelector('[aria-label="' + text + '"]');
  };
  const type = (el, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };`;

function onPage<T>(body: string, ...args: unknown[]): Promise<T> {
  return app.session.execute<T>(`${pageHelpers}\n${body}`, ...args);
}

const path = () => app.session.execute<string>("return location.pathname + location.search;");
const pageText = () => app.session.execute<string>('return document.body ? document.body.innerText : "";');

async function waitForText(text: string) {
  const seen = await eventually(pageText, (t) => t.includes(text), 15_000);
  expect(seen).toContain(text);
}

// A route, with or without its trailing slash, and any query.
async function waitForPath(route: string) {
  const at = (p: string) => p === route || p.startsWith(`${route}/`) || p.startsWith(`${route}?`);
  const seen = await eventually(path, at, 15_000);
  expect(at(seen), `at ${seen}, expected ${route}`).toBe(true);
}

async function click(selector: string, text: string) {
  const find = () => onPage<boolean>(`const el = byText(arguments[0], arguments[1]); if (!el) return false; el.click(); return true;`, selector, text);
  const clicked = await eventually(find, Boolean, 20_000);
  expect(clicked, `no ${selector} reading "${text}"`).toBe(true);
}

it("signs up with the mailed code, chooses a user name and is led to set up encryption", async () => {
  await signUpThroughPages(app, backend, { email, password, username });
  await waitForPath("/encryption");
  await waitForText("Protect your music");
  const rows = await backend.sql<{ username: string }>(
    "select p.username from public.profiles p join auth.users u on u.id = p.id where u.email = $1",
    [email],
  );
  expect(rows).toEqual([{ username }]);
});

it("leaves for the sign-in page when the session ends", async () => {
  // A sign-out elsewhere in the program: the stored session goes, and the client hears of it.
  await app.session.execute(`
    localStorage.removeItem("velmor-desktop-auth");
    new BroadcastChannel("velmor-desktop-auth").postMessage({ event: "SIGNED_OUT", session: null });`);
  await waitForPath("/sign-in");
  await waitForText("Sign in to Velmor");
});

it("refuses a wrong password, then signs in by user name and password", async () => {
  await click("button", "Or sign in with email/Apple ID");
  await waitForText("Welcome back");
  await sendForm(onPage, [["Email or username", `  ${username} `], ["Password", "not-the-password"]], "Sign in");
  await waitForText("Incorrect email or password.");
  expect(await path()).toMatch(/^\/sign-in\/?$/);

  await sendForm(onPage, [["Email or username", `  ${username} `], ["Password", password]], "Sign in");
  // Still without keys on this computer (or anywhere): the set-up comes first again.
  await waitForPath("/encryption");
  await waitForText("Protect your music");
  await click("button", "Not now");
  await waitForPath("/home");
  const stored = await app.session.execute<string | null>('return localStorage.getItem("velmor-desktop-auth");');
  expect(JSON.parse(stored ?? "{}").user?.email).toBe(email);
});
