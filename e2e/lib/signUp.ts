// Signing up through the pages as a new user does: the form, the mailed code, the user name.
import { expect } from "vitest";
import { eventually, type RunningApp } from "./app";
import { sendForm } from "./forms";
import { libraryDriver } from "./libraryPages";
import type { Standin } from "./standin";

export interface NewAccount {
  email: string;
  password: string;
  username: string;
}

// Starts on the sign-in page and ends once the user name is saved; where the pages go from
// there is the caller's to check.
export async function signUpThroughPages(app: RunningApp, backend: Standin, account: NewAccount): Promise<void> {
  const page = libraryDriver(app, "/tmp");
  const click = (selector: string, text: string) =>
    page.act(`const el = byText(arguments[0], arguments[1]); if (!el) return false; el.click(); return true;`, selector, text);
  // A field typed into before React has taken over the static page loses the text: wait for it.
  // On a loaded machine the page may render again between finding the field and typing: the
  // finding and the typing are one step, repeated until it finds a live field.
  const fill = async (label: string, value: string) => {
    const typed = () =>
      page.onPage<boolean>(
        `const el = byLabel(arguments[0]); if (!el || !Object.keys(el).some((k) => k.startsWith("__reactProps"))) return false; type(el, arguments[1]); return true;`,
        label,
        value,
      );
    expect(await eventually(typed, Boolean, 15_000), `no live field "${label}"`).toBe(true);
  };

  await page.waitForText("Sign in to Velmor");
  await click("a", "Create an account");
  await page.waitForText("Create your account");
  await sendForm(
    page.onPage,
    [
      ["Email", account.email],
      ["Password", account.password],
      ["Confirm password", account.password],
    ],
    "Create account",
  );

  await page.waitForText(`We sent a 6-digit code to ${account.email}`);
  const mailbox = await fetch(`${backend.backendOrigin}/__test/mailbox?email=${encodeURIComponent(account.email)}`);
  const { messages } = (await mailbox.json()) as { messages: { type: string; code: string }[] };
  const code = messages.find((m) => m.type === "signup")?.code;
  expect(code, "no sign-up code in the mailbox").toBeDefined();
  await sendForm(page.onPage, [...code!].map((digit, i) => [`Digit ${i + 1}`, digit] as [string, string]), "Verify email");

  // A new account has no user name yet, so the session guard asks for one first.
  await page.waitForText("Choose your username");
  await fill("Username", `${account.username}!`);
  await page.waitForText(`@${account.username} is available`);
  await click("button", "Continue");
}
