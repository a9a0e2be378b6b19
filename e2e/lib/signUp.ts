// Signing up through the pages as a new user does: the form, the mailed code, the user name.
import { expect } from "vitest";
import { eventually, type RunningApp } from "./app";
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
  // The page may also render again after the typing and before the click, which empties the form:
  // the form is sent only in a step that finds every field still holding what was typed.
  const fields = [
    ["Email", account.email],
    ["Password", account.password],
    ["Confirm password", account.password],
  ];
  const sent = () =>
    page.onPage<boolean>(
      `const [fields, button] = arguments;
       const els = fields.map(([label]) => byLabel(label));
       if (els.some((el) => !el || !Object.keys(el).some((k) => k.startsWith("__reactProps")))) return false;
       const stale = fields.filter(([, value], i) => els[i].value !== value);
       if (stale.length > 0) {
         fields.forEach(([, value], i) => { if (els[i].value !== value) type(els[i], value); });
         return false;
       }
       const el = byText("button", button);
       if (!el) return false;
       el.click();
       return true;`,
      fields,
      "Create account",
    );
  expect(await eventually(sent, Boolean, 20_000), "the sign-up form was never sent whole").toBe(true);

  await page.waitForText(`We sent a 6-digit code to ${account.email}`);
  const mailbox = await fetch(`${backend.backendOrigin}/__test/mailbox?email=${encodeURIComponent(account.email)}`);
  const { messages } = (await mailbox.json()) as { messages: { type: string; code: string }[] };
  const code = messages.find((m) => m.type === "signup")?.code;
  expect(code, "no sign-up code in the mailbox").toBeDefined();
  for (const [i, digit] of [...code!].entries()) await fill(`Digit ${i + 1}`, digit);
  await click("button", "Verify email");

  // A new account has no user name yet, so the session guard asks for one first.
  await page.waitForText("Choose your username");
  await fill("Username", `${account.username}!`);
  await page.waitForText(`@${account.username} is available`);
  await click("button", "Continue");
}
