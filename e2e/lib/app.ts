// Starts the real program under WebKitWebDriver with a home of its own: fresh data, cache and
// runtime folders, and a stand-in for the system opener that records what it was asked to open.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync, chmodSync, existsSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { newSession, WebDriverError, type Session } from "./webdriver";

const root = path.resolve(__dirname, "..", "..");
export const binary = process.env.VELMOR_BINARY ?? path.join(root, "build-test", "velmor");

export interface RunningApp {
  session: Session;
  home: string;
  env: NodeJS.ProcessEnv;
  openerCalls(): string[];
  // Calls one command from the page, answering {ok} or {err} with the failure text.
  invoke(command: string, args?: unknown): Promise<{ ok?: unknown; err?: unknown }>;
  // With keepHome, the program's folders stay for a next start on them (launchApp's `home`).
  stop(options?: { keepHome?: boolean }): Promise<void>;
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() => (typeof address === "object" && address ? resolve(address.port) : reject(new Error("no port"))));
    });
  });
}

async function waitForDriver(base: string, driver: ChildProcess) {
  for (let i = 0; i < 100; i++) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${driver.exitCode}`);
    try {
      const r = await fetch(`${base}/status`);
      if (r.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("WebKitWebDriver did not start");
}

export function makeHome(): { home: string; env: NodeJS.ProcessEnv } {
  const home = mkdtempSync(path.join(tmpdir(), "velmor-e2e-"));
  const dirs = ["data", "cache", "config", "runtime", "bin"].map((d) => path.join(home, d));
  for (const d of dirs) mkdirSync(d, { recursive: true });
  chmodSync(path.join(home, "runtime"), 0o700);
  const log = path.join(home, "opener.log");
  const opener = path.join(home, "bin", "xdg-open");
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${log}'\n`);
  chmodSync(opener, 0o755);
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_RUNTIME_DIR: path.join(home, "runtime"),
    PATH: `${path.join(home, "bin")}:${process.env.PATH}`,
  };
  return { home, env };
}

async function startSession(program: string, args: string[], given?: { home: string; env: NodeJS.ProcessEnv }) {
  const { home, env } = given ?? makeHome();
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
  let driverLog = "";
  driver.stderr?.on("data", (chunk) => (driverLog += chunk));
  try {
    await waitForDriver(base, driver);
    const session = await newSession(base, program, args);
    return { home, env, driver, session };
  } catch (error) {
    driver.kill();
    await new Promise((r) => setTimeout(r, 200));
    if (!given) rmSync(home, { recursive: true, force: true });
    throw new Error(`${(error as Error).message}\n${driverLog}`);
  }
}

// The processes started on `home` (their environment names its runtime folder).
function programsOn(home: string): number[] {
  const marker = `XDG_RUNTIME_DIR=${path.join(home, "runtime")}\0`;
  const pids: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, "latin1").includes(marker)) pids.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}

// A next start on the same folders would hand itself to a program still running there (one
// program per user): wait for it to end, and end what outlives the wait.
async function programGone(home: string) {
  for (let i = 0; i < 100 && programsOn(home).length > 0; i++) await new Promise((r) => setTimeout(r, 100));
  for (const pid of programsOn(home)) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
  await new Promise((r) => setTimeout(r, 200));
}

// `home`: the folders of an earlier run (stopped with keepHome), for a restart of the program.
export async function launchApp(args: string[] = [], program = binary, home?: { home: string; env: NodeJS.ProcessEnv }): Promise<RunningApp> {
  if (!existsSync(program)) throw new Error(`no program at ${program}; build with -DVELMOR_TEST_BUILD=ON`);
  // WebKitWebDriver now and then fails to make the first browsing context of a fresh program
  // ("session not created"), more often on a loaded machine; a fresh driver and home then succeed.
  let started: Awaited<ReturnType<typeof startSession>> | undefined;
  for (let attempt = 1; !started; attempt++) {
    try {
      started = await startSession(program, args, home);
    } catch (error) {
      if (attempt >= 3 || !/session not created/i.test((error as Error).message)) throw error;
    }
  }
  const { home: folder, env, driver, session } = started;
  // The pages have settled once the start moved off the root route (to the sign-in page when
  // nobody is signed in); the root document may be leaving as it is asked.
  for (let i = 0; i < 100; i++) {
    const path = await session
      .execute<string>("return document.readyState === 'complete' && window.__VELMOR_INTERNALS__ ? location.pathname : '';")
      .catch((error: Error) => {
        if (/unload|no such frame/i.test(error.message)) return "";
        throw error;
      });
    if (path !== "" && path !== "/" && path !== "/index.html") break;
    await new Promise((r) => setTimeout(r, 100));
  }
  const log = path.join(folder, "opener.log");
  return {
    session,
    home: folder,
    env,
    openerCalls: () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []),
    invoke: (command, args = {}) =>
      session.executeAsync(
        `const [command, commandArgs] = args;
         try { return { ok: await window.__VELMOR_INTERNALS__.invoke(command, commandArgs) }; }
         catch (e) { return { err: e }; }`,
        command,
        args,
      ),
    stop: async (options) => {
      await session.close().catch(() => undefined);
      driver.kill();
      await new Promise((r) => setTimeout(r, 200));
      if (options?.keepHome) return programGone(folder);
      // The program may still be writing its last files as it exits.
      rmSync(folder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    },
  };
}

// Another browser of the engine under the same driver (its MiniBrowser), with a home of its own:
// what the benchmarks compare the program with.
export async function launchBrowser(program: string, args: string[] = []): Promise<{ session: Session; home: string; stop(): Promise<void> }> {
  const { home, driver, session } = await startSession(program, args);
  return {
    session,
    home,
    stop: async () => {
      await session.close().catch(() => undefined);
      driver.kill();
      await new Promise((r) => setTimeout(r, 200));
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    },
  };
}

// Stages `bytes` through the bridge in raw slices, as the upload page does.
export async function stageUpload(app: RunningApp, bytes: Buffer): Promise<string> {
  const token = (await app.invoke("upload_begin")).ok as string;
  const slice = 1 << 20;
  for (let at = 0; at < bytes.length; at += slice) {
    await app.session.executeAsync(
      `const [token, base64] = args;
       const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
       await window.__VELMOR_INTERNALS__.invoke("upload_append", bytes, { headers: { "x-upload-token": token } });`,
      token,
      bytes.subarray(at, at + slice).toString("base64"),
    );
  }
  return token;
}

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// A probe that runs while the page navigates can find its frame unloaded under it: that is a
// "not yet", not an answer, until the time is up.
const navigating = (error: unknown) => error instanceof WebDriverError && error.code === "no such frame";

export async function eventually<T>(probe: () => Promise<T>, accept: (value: T) => boolean, timeoutMs = 5000): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      const last = await probe();
      if (accept(last) || Date.now() >= end) return last;
    } catch (error) {
      if (!navigating(error) || Date.now() >= end) throw error;
    }
    await sleep(100);
  }
}

// The files the program's processes (its own and WebKit's, which share its home) hold open.
export function openFiles(app: RunningApp): string[] {
  const found: string[] = [];
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      if (!readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${app.home}`)) continue;
      for (const fd of readdirSync(`/proc/${pid}/fd`)) {
        try {
          found.push(readlinkSync(`/proc/${pid}/fd/${fd}`));
        } catch {
          // closed meanwhile
        }
      }
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

// The window as a PNG. The driver's screenshot waits for the window's next paint, which a page at
// rest never makes: a one-pixel tick keeps it painting while the picture is taken.
export async function paintedScreenshot(app: RunningApp): Promise<Buffer> {
  await app.session.execute(`
    const tick = document.createElement("div");
    tick.id = "e2e-paint-tick";
    tick.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:99999";
    document.body.appendChild(tick);
    let on = false;
    window.__e2eTick = setInterval(() => (tick.style.background = (on = !on) ? "rgba(0,0,0,0.02)" : "rgba(0,0,0,0.01)"), 30);`);
  try {
    return Buffer.from(await app.session.screenshot(), "base64");
  } finally {
    await app.session.execute(`clearInterval(window.__e2eTick); document.getElementById("e2e-paint-tick")?.remove();`);
  }
}
