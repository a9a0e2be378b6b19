// Links of the "velmor" scheme: those of the first launch are current; a later launch's arrive as
// an event in the running program.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { binary, launchApp, type RunningApp } from "../lib/app";

let app: RunningApp;
beforeAll(async () => {
  app = await launchApp(["velmor://share/first-token"]);
});
afterAll(async () => {
  await app?.stop();
});

it("answers the first launch's link and registers the scheme with the desktop", async () => {
  expect(await app.invoke("plugin:deep-link|get_current")).toEqual({ ok: ["velmor://share/first-token"] });
  const entry = readFileSync(path.join(app.home, "data", "applications", "velmor-velmor-handler.desktop"), "utf8");
  expect(entry).toContain("MimeType=x-scheme-handler/velmor;");
  expect(entry).toContain(`Exec="${binary}" %u`);
});

it("hands a later launch's link to the running program as an event", async () => {
  await app.session.execute(`
    window.__links = [];
    window.__VELMOR_INTERNALS__.listen("deep-link://new-url", (e) => window.__links.push(e.payload));`);
  const second = spawnSync(binary, ["velmor://track/abc?x=1", "--not-a-link"], { env: app.env, timeout: 20_000 });
  expect(second.status).toBe(0);
  let links: unknown[] = [];
  for (let i = 0; i < 50 && links.length === 0; i++) {
    await new Promise((r) => setTimeout(r, 100));
    links = await app.session.execute("return window.__links;");
  }
  expect(links).toEqual([["velmor://track/abc?x=1"]]);
  expect(await app.invoke("plugin:deep-link|get_current")).toEqual({ ok: ["velmor://track/abc?x=1"] });
});
