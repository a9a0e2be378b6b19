// Driving the library pages of the real program as a user does: find by text or label, type so
// React hears it, wait for text, take screenshots.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { expect } from "vitest";
import { eventually, paintedScreenshot, sleep, type RunningApp } from "./app";
import { sendForm } from "./forms";
import { passKeySetUp } from "./keySetUp";

const helpers = `
  const byText = (selector, text) => Array.from(document.querySelectorAll(selector)).find((el) => el.textContent.trim() === text);
  const byLabel = (text) => {
    const label = Array.from(document.querySelectorAll("label")).find((l) => l.textContent.trim() === text);
    return label ? label.control : document.querySelector('[aria-label="' + text + '"]');
  };
  const type = (el, value) => {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const rowOf = (title) => Array.from(document.querySelectorAll("li")).find((li) => li.textContent.includes(title));`;

export function libraryDriver(app: RunningApp, shots: string) {
  const onPage = <T>(body: string, ...args: unknown[]) => app.session.execute<T>(`${helpers}\n${body}`, ...args);
  const pageText = () => app.session.execute<string>('return document.body ? document.body.innerText : "";');
  const currentPath = () => app.session.execute<string>("return location.pathname + location.search;");

  async function waitForText(text: string, timeout = 15_000) {
    const seen = await eventually(pageText, (t) => t.includes(text), timeout);
    expect(seen).toContain(text);
    return seen;
  }

  // A body answers false when what it acts on is not there yet: on a loaded machine a page may show
  // its text a while before its controls, so it is tried again, bounded.
  async function act(body: string, ...args: unknown[]) {
    const done = await eventually(() => onPage<boolean>(body, ...args), Boolean, 20_000);
    expect(done, body).toBe(true);
  }

  async function shoot(name: string) {
    await sleep(400);
    writeFileSync(path.join(shots, `${name}.png`), await paintedScreenshot(app));
  }

  async function goTo(route: string, expected: string) {
    await act(`const a = Array.from(document.querySelectorAll("a")).find((el) => el.getAttribute("href")?.startsWith(arguments[0])); if (!a) return false; a.click(); return true;`, route);
    // The page left may show the same text (home lists the tracks too): the route moves first.
    const arrived = await eventually(currentPath, (p) => p.startsWith(route), 15_000);
    expect(arrived.startsWith(route), `at ${arrived}, expected ${route}`).toBe(true);
    await waitForText(expected);
  }

  async function signIn(email: string, password: string) {
    await waitForText("Sign in to Velmor");
    // A click before React has taken over the static page is lost: click until the form shows.
    await eventually(
      async () => {
        await onPage(`byText("button", "Or sign in with email/Apple ID")?.click();`);
        await sleep(200);
        return pageText();
      },
      (t) => t.includes("Welcome back"),
      15_000,
    );
    await waitForText("Welcome back");
    await sendForm(onPage, [["Email or username", email], ["Password", password]], "Sign in");
    await passKeySetUp(app);
  }

  return { onPage, pageText, currentPath, waitForText, act, shoot, goTo, signIn };
}
