import { spawnSync } from "node:child_process";
import { lstatSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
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
    // The system's own name and version, as its os-release file gives them.
    const release = readFileSync("/etc/os-release", "utf8");
    const field = (key: string) => release.match(new RegExp(`^${key}=["']?([^"'\n]*)["']?$`, "m"))?.[1] ?? "";
    expect(info.os).toBe(field("NAME") || "Linux");
    expect(info.os_version).toBe(field("VERSION") || field("VERSION_ID"));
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
  it("hands web, mail and telephone links the user clicks to the system and stays on the page", async () => {
    const here = await app.session.url();
    for (const url of ["https://example.org/some/page?x=1", "mailto:help@example.org", "tel:+15550100"]) {
      await app.session.execute(
        `document.getElementById("clicked")?.remove();
         const a = document.createElement("a");
         a.href = arguments[0]; a.id = "clicked"; a.textContent = "link";
         a.style.cssText = "position:fixed;left:300px;top:300px;z-index:99999;padding:20px;background:#fff";
         document.body.appendChild(a);`,
        url,
      );
      await app.session.click("#clicked");
      const calls = await eventually(async () => app.openerCalls(), (c) => c.includes(url));
      expect(calls).toContain(url);
      expect(await app.session.url()).toBe(here);
    }
  });

  it("hands nothing to the system that frames or scripts ask for without a click", async () => {
    const before = app.openerCalls().length;
    const here = await app.session.url();
    // Past the moment a click would still count for: nothing here follows one.
    await app.session.execute(`setTimeout(() => {
      for (let i = 0; i < 5; i++) {
        const f = document.createElement("iframe");
        f.src = "https://example.org/frame/" + i;
        document.body.appendChild(f);
      }
      const inner = document.createElement("iframe");
      inner.srcdoc = '<a id="in" href="https://example.org/in-frame">x</a>';
      document.body.appendChild(inner);
      window.open("https://example.org/popup");
      location.href = "mailto:a@example.org?attach=/etc/passwd";
      setTimeout(() => { location.href = "tel:+15550101"; }, 100);
    }, 1500);`);
    await sleep(3000);
    expect(app.openerCalls().slice(before)).toEqual([]);
    expect(await app.session.url()).toBe(here);
    await app.session.execute(`document.querySelectorAll("iframe").forEach((f) => f.remove());`);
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

  it("shows no data:, blob: or about: document, in the main frame or a frame", async () => {
    const here = await app.session.url();
    await app.session.execute(`
      window.__framesLoaded = [];
      window.addEventListener("message", (e) => window.__framesLoaded.push(e.data));
      const f = document.createElement("iframe");
      f.src = "data:text/html,<script>parent.postMessage('data frame', '*')</script>";
      document.body.appendChild(f);`);
    const blob = await app.session.execute<string>(
      `return URL.createObjectURL(new Blob(["<title>other</title>"], { type: "text/html" }));`,
    );
    for (const url of ["data:text/html,<title>other</title><p>other document</p>", blob, "about:blank"]) {
      await app.session.execute(`window.location.href = arguments[0];`, url);
      await sleep(500);
      expect(await app.session.title()).toBe("Velmor");
      expect(await app.session.url()).toBe(here);
    }
    expect(await app.session.execute("return window.__framesLoaded;")).toEqual([]);
    expect(await app.session.execute("return !!window.__VELMOR_INTERNALS__;")).toBe(true);
  });

  it("still saves a download link to a blob", async () => {
    // The user's download folder: "Downloads" in the home folder when none is configured.
    const saved = path.join(app.home, "Downloads", "velmor-e2e.txt");
    await app.session.execute(`
      const a = document.createElement("a");
      a.href = URL.createObjectURL(new Blob(["saved bytes"], { type: "text/plain" }));
      a.download = "velmor-e2e.txt";
      document.body.appendChild(a);
      a.click();
      a.remove();`);
    // The name is reserved as an empty file first, then the download is written in its place.
    const read = async () => {
      try {
        return readFileSync(saved, "utf8");
      } catch {
        return "";
      }
    };
    const content = await eventually(read, (c) => c === "saved bytes", 10_000);
    expect(content).toBe("saved bytes");
  });
});

// Every file below `dir` (links not followed), with its mode.
type Entry = { file: string; mode: number; isDir: boolean; isLnk: boolean; isFile: boolean };
function walk(dir: string): Entry[] {
  const out: Entry[] = [];
  for (const name of readdirSync(dir)) {
    const file = path.join(dir, name);
    const st = lstatSync(file);
    out.push({ file, mode: st.mode & 0o7777, isDir: st.isDirectory(), isLnk: st.isSymbolicLink(), isFile: st.isFile() });
    if (st.isDirectory()) out.push(...walk(file));
  }
  return out;
}

describe("the program's folders", () => {
  it("keep the sign-in session and everything else to the user alone", async () => {
    const token = "e2e-refresh-token-5f1c";
    await app.session.execute(`localStorage.setItem("velmor-desktop-auth", JSON.stringify({ refresh_token: arguments[0] }));`, token);
    const data = path.join(app.home, "data", "app.velmor.desktop");
    const cache = path.join(app.home, "cache", "app.velmor.desktop");
    // The web view keeps values as UTF-16.
    const needles = [Buffer.from(token), Buffer.from(token, "utf16le")];
    const holders = () =>
      walk(app.home).filter((e) => e.isFile && needles.some((n) => readFileSync(e.file).includes(n)));
    const found = await eventually(async () => holders(), (h) => h.length > 0, 15_000);
    expect(found.length).toBeGreaterThan(0);
    // The web view's storage is where the program keeps its data, and nowhere else.
    for (const h of found) expect(h.file.startsWith(data + path.sep)).toBe(true);
    for (const folder of [data, cache]) {
      expect(lstatSync(folder).mode & 0o7777).toBe(0o700);
      const open = walk(folder).filter((e) => !e.isLnk && (e.isDir ? e.mode !== 0o700 : (e.mode & 0o077) !== 0));
      expect(open.map((e) => `${e.file} ${e.mode.toString(8)}`)).toEqual([]);
    }
    const runtime = walk(path.join(app.home, "runtime")).filter((e) => (e.mode & 0o077) !== 0);
    expect(runtime.map((e) => e.file)).toEqual([]);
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
