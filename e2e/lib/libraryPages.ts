// Driving the library pages of the real program as a user does: find by text or label, type so
// React hears it, wait for text, take screenshots.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { expect } from "vitest";
import { eventually, sleep, type RunningApp } from "./app";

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
  const pageText = () => app.session.execute<string>("return document.body.innerText;");
  const currentPath = () => app.session.execute<string>("return location.pathname + location.search;");

  async function waitForText(text: string, timeout = 15_000) {
    const seen = await eventually(pageText, (t) => t.includes(text), timeout);
    expect(seen).toContain(text);
    return seen;
  }

  async function act(body: string, ...args: unknown[]) {
    const done = await onPage<boolean>(body, ...args);
    expect(done, body).toBe(true);
  }

  // The driver's screenshot waits for the window's next paint, which a still page never makes: a
  // one-pixel tick keeps it painting while the picture is taken.
  async function shoot(name: string) {
    await sleep(400);
    await app.session.execute(`
      const tick = document.createElement("div");
      tick.id = "e2e-paint-tick";
      tick.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:99999";
      document.body.appendChild(tick);
      let on = false;
      window.__e2eTick = setInterval(() => (tick.style.background = (on = !on) ? "rgba(0,0,0,0.02)" : "rgba(0,0,0,0.01)"), 30);`);
    try {
      writeFileSync(path.join(shots, `${name}.png`), Buffer.from(await app.session.screenshot(), "base64"));
    } finally {
      await app.session.execute(`clearInterval(window.__e2eTick); document.getElementById("e2e-paint-tick")?.remove();`);
    }
  }

  async function goTo(route: string, expected: string) {
    await act(`const a = Array.from(document.querySelectorAll("a")).find((el) => el.getAttribute("href")?.startsWith(arguments[0])); if (!a) return false; a.click(); return true;`, route);
    await waitForText(expected);
  }

  async function signIn(email: string, password: string) {
    await waitForText("Sign in to Velmor");
    await onPage(`byText("button", "Or sign in with email/Apple ID")?.click();`);
    await waitForText("Welcome back");
    await act(`type(byLabel("Email or username"), arguments[0]); type(byLabel("Password"), arguments[1]); return true;`, email, password);
    await act(`byText("button", "Sign in").click(); return true;`);
  }

  return { onPage, pageText, currentPath, waitForText, act, shoot, goTo, signIn };
}
