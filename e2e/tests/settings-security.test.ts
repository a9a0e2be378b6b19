// The security part of the settings page in the real program against the stand-in: a password
// change that the next sign-in needs, and a TOTP second factor enrolled from the shown secret,
// asked for at the next sign-in, and removed with a current code.
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { eventually } from "../lib/app";
import { imagePixelsScript, readQr, type Pixels } from "../lib/qr";
import { settingsSession, totp, type SettingsSession, type User } from "./settings-session";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 180_000 });

let s: SettingsSession;
let user: User;

beforeAll(async () => {
  s = await settingsSession();
  user = await s.makeUser("sec");
  await s.signIn(user);
});
afterAll(async () => s?.stop());

const passwordWorks = async (password: string) =>
  (
    await fetch(`${s.backend.backendOrigin}/auth/v1/token?grant_type=password`, {
      method: "POST",
      headers: { "content-type": "application/json", apikey: s.backend.anonKey },
      body: JSON.stringify({ email: user.email, password }),
    })
  ).status === 200;

const factors = () => s.backend.sql<{ status: string; secret: string }>("select status, secret from auth.mfa_factors where user_id = $1", [user.id]);

it("changes the password, and the next sign-in takes only the new one", async () => {
  await s.open("/settings/", "Account settings");
  await s.page.waitForText("Last changed: Never");
  await s.act(`byText("button", "Change", card("Password")).click(); return true;`);
  await s.fill("Current password", "not-my-password");
  await s.fill("New password", "N3w-Vault-Pass");
  await s.fill("Confirm new password", "N3w-Vault-Pass");
  await s.click("button", "Update password");
  await s.page.waitForText("Current password is incorrect.");

  await s.fill("Current password", user.password);
  await s.click("button", "Update password");
  await s.page.waitForText("Password updated.");
  expect(await eventually(s.page.pageText, (t) => !t.includes("Last changed: Never"))).toContain("Last changed: ");
  expect(await passwordWorks(user.password)).toBe(false);
  user.password = "N3w-Vault-Pass";

  await s.signOut();
  await s.signIn(user);
});

let secret = "";

it("enrols a TOTP factor from the shown secret and asks for it at sign-in", async () => {
  await s.open("/settings/", "Use Google Authenticator, Authy, or any TOTP app.");
  await s.page.waitForText("Enable 2FA");
  await s.click("button", "Enable 2FA");
  await s.page.waitForText("Can't scan? Enter manually:");
  const shown = await s.run<string>(`return card("Two-factor authentication").querySelector("code").textContent;`);
  expect(shown).toMatch(/^[A-Z2-7]{4}( [A-Z2-7]{1,4})+$/);
  secret = shown.replace(/ /g, "");
  // The QR code reads as the same secret an authenticator app would take.
  const image = await s.run<Pixels | null>(
    imagePixelsScript(`card("Two-factor authentication").querySelector('img[alt="QR code"]')`),
  );
  const scanned = readQr(image) ?? "";
  expect(scanned).toMatch(/^otpauth:\/\/totp\//);
  expect(new URL(scanned).searchParams.get("secret")).toBe(secret);
  await s.shoot("settings-2fa-enrol", "Two-factor authentication");

  await s.fill("Enter 6-digit code to confirm", totp(secret, Date.now() / 1000 - 600));
  await s.click("button", "Confirm");
  await s.page.waitForText("Incorrect code. Check your app and try again.");
  await s.fill("Enter 6-digit code to confirm", totp(secret));
  await s.click("button", "Confirm");
  await s.page.waitForText("Enabled");
  expect(await factors()).toEqual([{ status: "verified", secret }]);

  await s.signOut();
  await s.signIn(user, () => totp(secret));
});

it("removes the factor with a current code", async () => {
  await s.open("/settings/", "Use Google Authenticator, Authy, or any TOTP app.");
  await s.page.waitForText("Disable 2FA");
  await s.answerQuestions(true);
  await s.click("button", "Disable 2FA");
  expect(await eventually(s.asked, (a) => a.length > 0, 15_000)).toEqual(["Disable two-factor authentication? Your account will be less secure."]);
  await s.page.waitForText("Enter a current code to turn it off");
  await s.fill("Enter a current code to turn it off", totp(secret));
  await s.click("button", "Turn off");
  await s.page.waitForText("Enable 2FA");
  expect(await s.run<string>(`return card("Two-factor authentication").innerText;`)).toContain("Disabled");
  expect(await factors()).toEqual([]);

  await s.signOut();
  await s.signIn(user);
});
