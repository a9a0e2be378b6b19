import { spawnSync } from "node:child_process";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { binary, eventually, launchApp, sleep, type RunningApp } from "../lib/app";

let app: RunningApp;

beforeAll(async () => {
  app = await launchApp();
});

afterAll(async () => {
  await app?.stop();
});

describe("the window", () => {
  it("shows the pages titled Velmor at its size", async () => {
    expect(await app.session.title()).toBe("Velmor");
    expect(await app.session.url()).toMatch(/^app:\/\/localhost\//);
    const rect = await app.session.windowRect();
    expect(rect.width).toBeGreaterThanOrEqual(1280);
    expect(rect.height).toBeGreaterThanOrEqual(820);
  });

  it("cannot be made smaller than 900 by 600", async () => {
    const rect = await app.session.setWindowRect({ width: 400, height: 300 });
    const after = await eventually(() => app.session.windowRect(), (r) => r.width >= 900);
    expect(after.width).toBeGreaterThanOrEqual(900);
    expect(after.height).toBeGreaterThanOrEqual(600);
    expect(rect).toBeDefined();
  });
});

describe("the command bridge", () => {
  it("answers the diagnostics commands and their argument errors", async () => {
    expect(await app.invoke("debug_log", { message: "hello" })).toEqual({ ok: null });
    expect(await app.invoke("debug_log", { message: 5 })).toEqual({
      err: 'Argument "message" of command debug_log is invalid: expected a string, found a number',
    });
    expect(await app.invoke("debug_log", {})).toEqual({
      err: 'Command debug_log is missing the required argument "message"',
    });
    const info = (await app.invoke("device_info")).ok as Record<string, string>;
    expect(info.os).toBe("Linux");
    expect(info.arch).toBe("x86_64");
    expect(typeof info.os_version).toBe("string");
  });

  it("declines unknown names exactly as sent", async () => {
    for (const name of ["Debug_log", "debug_log ", "no_such_command", "plugin"]) {
      expect(await app.invoke(name)).toEqual({ err: `Command ${name} not found` });
    }
  });

  it("admits only the listed shell commands", async () => {
    expect(await app.invoke("plugin:window|maximize")).toEqual({
      err: "Command plugin:window|maximize not allowed by ACL",
    });
    expect(await app.invoke("plugin:app|version")).toEqual({ ok: "0.1.8" });
  });

  it("delivers events to the pages as data", async () => {
    const payload = { name: "</script><b>'\"\u2028 ünïcode", n: 5, list: [1, null] };
    const received = await app.session.executeAsync(
      `const [payload] = args;
       const shell = window.__VELMOR_INTERNALS__;
       return await new Promise((resolve) => {
         const id = shell.listen("velmor-e2e", (e) => { shell.unlisten("velmor-e2e", id); resolve(e.payload); });
         shell.invoke("plugin:event|emit", { event: "velmor-e2e", payload });
       });`,
      payload,
    );
    expect(received).toEqual(payload);
  });
});

describe("the navigation policy", () => {
  it("hands web, mail and telephone links to the system and stays on the page", async () => {
    const here = await app.session.url();
    for (const url of ["https://example.org/some/page?x=1", "mailto:help@example.org", "tel:+15550100"]) {
      await app.session.execute(`window.location.href = arguments[0];`, url);
      const calls = await eventually(async () => app.openerCalls(), (c) => c.includes(url));
      expect(calls).toContain(url);
      expect(await app.session.url()).toBe(here);
    }
  });

  it("opens new-window links with the system, unless the page handled the click", async () => {
    const url = "https://example.org/help";
    await app.session.execute(`
      const a = document.createElement("a");
      a.href = arguments[0]; a.target = "_blank"; a.id = "external"; a.textContent = "help";
      document.body.appendChild(a);
      const handled = document.createElement("a");
      handled.href = arguments[0] + "/handled"; handled.target = "_blank"; handled.id = "handled";
      handled.addEventListener("click", (e) => e.preventDefault());
      document.body.appendChild(handled);
      a.click(); handled.click();`, url);
    const calls = await eventually(async () => app.openerCalls(), (c) => c.includes(url));
    expect(calls).toContain(url);
    expect(calls).not.toContain(url + "/handled");
    expect((await app.session.windowHandles()).length).toBe(1);
  });

  it("refuses file and foreign-scheme navigations silently", async () => {
    const before = app.openerCalls().length;
    const here = await app.session.url();
    for (const url of ["file:///etc/hostname", "velmor://share/abc", "app://elsewhere/index.html"]) {
      await app.session.execute(`window.location.href = arguments[0];`, url);
    }
    await sleep(700);
    expect(await app.session.url()).toBe(here);
    expect(app.openerCalls().length).toBe(before);
  });

  it("gives a data: document no command", async () => {
    await app.session.navigate("data:text/html,<title>other</title><p>other document</p>");
    expect(await app.session.title()).toBe("other");
    const outcome = await app.session.executeAsync<string>(
      `if (window.__VELMOR_INTERNALS__) return "internals present";
       try {
         const r = await fetch("ipc://localhost/debug_log", { method: "POST", body: '{"message":"x"}',
           headers: { "content-type": "application/json" } });
         return "answered " + r.status;
       } catch (e) { return "refused"; }`,
    );
    expect(outcome).toBe("refused");
    await app.session.navigate("app://localhost/index.html");
    expect(await app.session.title()).toBe("Velmor");
  });
});

describe("a second launch", () => {
  it("exits with status 0 and leaves the one window", async () => {
    const second = spawnSync(binary, ["--some-arg", "velmor://share/x"], { env: app.env, timeout: 20_000 });
    expect(second.status).toBe(0);
    expect((await app.session.windowHandles()).length).toBe(1);
    expect(await app.session.title()).toBe("Velmor");
  });
});
