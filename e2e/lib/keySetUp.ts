// After sign-in, an account without keys is first led to the encryption page. Flows that test
// something else go on as a user does who sets the keys up later: "Not now", which holds until
// the program ends.
import { expect } from "vitest";
import { eventually, type RunningApp } from "./app";

interface Seen {
  path: string;
  later: boolean;
  shown: boolean;
}

const look = `
  const later = Array.from(document.querySelectorAll("button")).find((b) => b.textContent.trim() === "Not now");
  return { path: location.pathname, later: Boolean(later), shown: document.querySelector("main") !== null };`;

// Where the session guard has put the user: the set-up view of the encryption page, or a page it
// shows (a page's main part is drawn only once the guard lets it show).
const decided = (s: Seen) => s.later || (s.shown && !/^\/(sign-in|dashboard|encryption)\/?$/.test(s.path));

// Waits for the guard's decision and answers "Not now" when it led to the key set-up. Returns
// whether it did.
export async function passKeySetUp(app: RunningApp, timeoutMs = 20_000): Promise<boolean> {
  const seen = await eventually(() => app.session.execute<Seen>(look), decided, timeoutMs);
  expect(decided(seen), `no page shown at ${seen.path}`).toBe(true);
  if (!seen.later) return false;
  await app.session.execute(`Array.from(document.querySelectorAll("button")).find((b) => b.textContent.trim() === "Not now").click();`);
  const left = await eventually(() => app.session.execute<Seen>(look), (s) => !s.path.startsWith("/encryption") && s.shown, timeoutMs);
  expect(left.path).not.toMatch(/^\/encryption/);
  return true;
}
