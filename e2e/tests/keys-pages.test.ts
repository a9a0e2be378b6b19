// The encryption page and device linking in the real program against the stand-in: set up a key,
// restore it on a computer without it, link a computer from the phone, and sign in by QR code.
import { randomBytes } from "node:crypto";
import { afterAll, afterEach, beforeAll, expect, it } from "vitest";
import { eventually, launchApp, type RunningApp } from "../lib/app";
import { answerDialog } from "../lib/nativeDialog";
import { startStandin } from "../../dev/backend/src/standin";
import { clearKeyring, createUser, pageOf, phoneApproves, signInWithPassword, standinPorts } from "../lib/pages";

let backend: Awaited<ReturnType<typeof startStandin>>;
let app: RunningApp | undefined;
let owner: Awaited<ReturnType<typeof createUser>>;
let phrase: string[] = [];

beforeAll(async () => {
  backend = await startStandin({ ...standinPorts, testEndpoints: true });
  owner = await createUser(backend, "keys.owner@example.org", "keys_owner", "Tr4ck-Vault");
});
afterEach(async () => {
  await app?.stop();
  app = undefined;
});
afterAll(async () => {
  await backend?.stop();
});

const keyRow = async () =>
  (await backend.sql<{ key_id: string; public_key: string }>("select key_id, public_key from public.user_keys where user_id = $1", [owner.id]))[0];

// Reads the 24 words the set-up shows, types back the three it asks for and confirms them.
async function confirmShownPhrase(page: ReturnType<typeof pageOf>, screenshot?: (name: string) => Promise<void>) {
  const words = await eventually(
    () => page.onPage<string[]>("return Array.from(document.querySelectorAll('main ol li span:last-child')).map((s) => s.textContent);"),
    (w) => w.length === 24,
    10_000,
  );
  expect(words).toHaveLength(24);
  await screenshot?.("encryption-phrase");
  await page.click("button", "I've written it down");
  await page.waitForText("Confirm your phrase");
  const positions = await page.onPage<number[]>(
    "return Array.from(document.querySelectorAll('main label')).map((l) => Number(l.textContent.replace('Word #', '')) - 1);",
  );
  expect(positions).toHaveLength(3);
  for (const p of positions) await page.fill(`Word #${p + 1}`, ` ${words[p]!.toUpperCase()} `);
  await screenshot?.("encryption-confirm");
  await page.click("button", "Confirm");
  await page.waitForText("Encryption is set up");
  return words;
}

it("sets up a key: the phrase, three of its words, and the key row", async () => {
  app = await launchApp();
  const page = pageOf(app);
  await signInWithPassword(page, owner.username, owner.password);
  // No key row yet: the sign-in leads to the set-up first; the user looks around before.
  await page.waitForPath("/encryption");
  await page.waitForText("Protect your music");
  await page.click("button", "Not now");
  await page.waitForPath("/home");
  await page.waitForText("@keys_owner");
  await page.screenshot("home-header");
  await page.click("button", "Notifications");
  await page.waitForText("All caught up");
  await page.screenshot("notifications-empty");
  await page.go("/encryption/");
  await page.waitForText("Protect your music");
  await page.screenshot("encryption-intro");
  await page.click("button", "Create my recovery phrase");
  await page.waitForText("Your recovery phrase");
  phrase = await confirmShownPhrase(page, (name) => page.screenshot(name));
  await page.screenshot("encryption-done");

  const row = await keyRow();
  expect(await app.invoke("keys_public_key", { userId: owner.id })).toEqual({ ok: { key_id: row!.key_id, public_key: row!.public_key } });
  await page.click("button", "Continue");
  await page.waitForPath("/home");
}, 120_000);

it("makes a new phrase for the key already on this computer only on the program's own dialog", async () => {
  const question = "Create a new recovery phrase for your encryption key?";
  app = await launchApp();
  const page = pageOf(app);
  await signInWithPassword(page, owner.username, owner.password);
  await page.waitForPath("/home");
  const before = (await keyRow())!;
  await page.go("/encryption/");
  await page.waitForText("Protect your music");
  await page.click("button", "Create my recovery phrase");
  await answerDialog(question, "cancel");
  await page.waitForText("The new recovery phrase was cancelled. Your encryption key is unchanged.");
  await page.screenshot("encryption-new-phrase-cancelled");

  await page.click("button", "Try again");
  await answerDialog(question, "accept");
  const words = await confirmShownPhrase(page);
  expect(words).not.toEqual(phrase);
  // The same key under the new phrase: the row now opens with these words alone.
  expect((await keyRow())!.key_id).toBe(before.key_id);
  expect(await app.invoke("keys_local_id", { userId: owner.id })).toEqual({ ok: before.key_id });
  phrase = words;
});

// An old key of this account left on the computer, while the key row holds a newer one: the user
// who has lost the newer phrase makes a new key, and the program asks before the old key goes.
it("puts a new key in place of the one on this computer only on the program's own dialog", async () => {
  const question = "Replace the encryption key on this computer?";
  clearKeyring(owner.id);
  app = await launchApp();
  const userId = owner.id;
  // Nothing is stored yet, so this key goes in without a question.
  expect((await app.invoke("keys_prepare_setup", { userId, reset: false })).ok).toBeTruthy();
  const old = ((await app.invoke("keys_commit_setup", { userId })).ok as { key_id: string }).key_id;
  expect(await app.invoke("keys_finish_setup", { userId })).toEqual({ ok: null });
  const before = (await keyRow())!;

  const page = pageOf(app);
  await signInWithPassword(page, owner.username, owner.password);
  await page.waitForPath("/encryption");
  expect(await page.where()).toContain("mode=restore");
  await page.waitForText("Expires in");
  await page.click("button", "Use recovery phrase instead");
  await page.click("button", "Lost your recovery phrase?");
  await page.click("button", "Create new key");
  await answerDialog(question, "cancel");
  await page.waitForText("Replacing the encryption key was cancelled. The key on this computer is unchanged.");
  await page.screenshot("encryption-new-key-cancelled");
  expect(await app.invoke("keys_local_id", { userId })).toEqual({ ok: old });
  expect((await keyRow())!.key_id).toBe(before.key_id);

  await page.click("button", "Try again");
  await answerDialog(question, "accept");
  const words = await confirmShownPhrase(page);
  const row = (await keyRow())!;
  expect([before.key_id, old]).not.toContain(row.key_id);
  expect(await app.invoke("keys_local_id", { userId })).toEqual({ ok: row.key_id });
  phrase = words;
}, 120_000);

it("restores the key from the phrase on a computer that lacks it", async () => {
  clearKeyring(owner.id);
  app = await launchApp();
  const page = pageOf(app);
  expect(await app.invoke("keys_local_id", { userId: owner.id })).toEqual({ ok: null });
  await signInWithPassword(page, "keys.owner@example.org", owner.password);
  await page.waitForPath("/encryption");
  expect(await page.where()).toContain("mode=restore");
  await page.waitForText("Expires in");
  await page.screenshot("encryption-restore-code");
  await page.click("button", "Use recovery phrase instead");
  await page.fill("Recovery phrase", [...phrase.slice(0, 23), phrase[0]].join(" "));
  await page.click("button", "Restore");
  await page.waitForText("Those words aren't a valid recovery phrase.");
  await page.screenshot("encryption-restore-refused");
  await page.fill("Recovery phrase", `  ${phrase.join("  ")}\n`);
  await page.click("button", "Restore");
  await page.waitForText("Your music is unlocked");
  expect(await app.invoke("keys_local_id", { userId: owner.id })).toEqual({ ok: (await keyRow())!.key_id });
  await page.click("button", "Continue");
  await page.waitForPath("/home");
});

it("links a computer from the phone by its code", async () => {
  clearKeyring(owner.id);
  app = await launchApp();
  const page = pageOf(app);
  await signInWithPassword(page, owner.username, owner.password);
  await page.waitForPath("/encryption");
  await page.waitForText("Expires in");
  const keyId = (await keyRow())!.key_id;
  await phoneApproves(backend, owner.token, await page.shownCode(), { key: randomBytes(32), keyId });
  await page.waitForText("Your music is unlocked");
  expect(await app.invoke("keys_local_id", { userId: owner.id })).toEqual({ ok: keyId });
});

it("signs in by QR code, bringing the key along", async () => {
  clearKeyring(owner.id);
  app = await launchApp();
  const page = pageOf(app);
  await page.waitForText("Sign in to Velmor");
  await page.waitForText("Expires in");
  await page.screenshot("sign-in-qr");
  // Going to the form and back makes a new code: the one the phone scans.
  await page.click("button", "Or sign in with email/Apple ID");
  await page.click("button", "Sign in with the iPhone app instead");
  await page.waitForText("Expires in");
  const keyId = (await keyRow())!.key_id;
  await phoneApproves(backend, owner.token, await page.shownCode(), { key: randomBytes(32), keyId });
  await page.waitForPath("/home");
  const stored = await app.session.execute<string | null>('return localStorage.getItem("velmor-desktop-auth");');
  expect(JSON.parse(stored ?? "{}").user?.id).toBe(owner.id);
  expect(await app.invoke("keys_local_id", { userId: owner.id })).toEqual({ ok: keyId });
});
