// Measures the program's start in the real program: from the program's process starting to the
// library's rows drawn on the start page (home's newest tracks), signed in with 10,000 tracks,
// from the local copy and with the copy removed first; the sign-in page's first contentful paint
// after its navigation starts, at the first start and on later loads; and beside them the engine's
// MiniBrowser painting a static page the same way. The rows' frame is the page's own mark on the
// performance timeline, the process's start its start time in /proc, on one clock.
// VELMOR_BENCH_RUNS=n measures n times in a row; VELMOR_SHOTS=folder keeps screenshots of the
// sign-in page and of the start page drawn from the copy.
//   cd e2e && VELMOR_BINARY=$PWD/../build-test/velmor bash ../scripts/isolated.sh \
//     npx vitest run --config vitest.bench.config.ts bench/start.bench-run.ts
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, it } from "vitest";
import { binary, eventually, launchApp, launchBrowser, paintedScreenshot, sleep, type RunningApp } from "../lib/app";
import type { Session } from "../lib/webdriver";
import { playerSession } from "../lib/playerSession";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";
import { insertTracks, programProcesses } from "./tools";

const miniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const trackCount = 10_000;
const loadsPerRun = 5;
const shots = process.env.VELMOR_SHOTS;
async function shoot(app: RunningApp, name: string) {
  if (shots) writeFileSync(path.join(shots, `${name}.png`), await paintedScreenshot(app));
}

let backend: Awaited<ReturnType<typeof startStandin>>;
beforeAll(async () => {
  backend = await startStandin({ backendPort: settings.backendPort, sitePort: settings.sitePort, testEndpoints: true });
});
afterAll(async () => {
  await backend?.stop();
});

interface Painted {
  fcpMs: number | null;
  responseEndMs: number;
  domInteractiveMs: number;
  domContentLoadedMs: number;
  loadMs: number;
  scripts: number;
  lastScriptMs: number;
}

// The figures of the document shown, once its first contentful paint is in (or 10 s went by).
const paintAwaited = `
  const end = performance.now() + 10000;
  while (!performance.getEntriesByName("first-contentful-paint").length && performance.now() < end) await new Promise((r) => setTimeout(r, 20));`;
const paintFigures = `${paintAwaited}
  while (document.readyState !== "complete" && performance.now() < end) await new Promise((r) => setTimeout(r, 20));
  const nav = performance.getEntriesByType("navigation")[0] ?? {};
  const fcp = performance.getEntriesByName("first-contentful-paint")[0];
  const scripts = performance.getEntriesByType("resource").filter((r) => r.initiatorType === "script" || /\\.js(\\?|$)/.test(r.name));
  const ms = (n) => Math.round(n ?? -1);
  return {
    fcpMs: fcp ? ms(fcp.startTime) : null, responseEndMs: ms(nav.responseEnd), domInteractiveMs: ms(nav.domInteractive),
    domContentLoadedMs: ms(nav.domContentLoadedEventEnd), loadMs: ms(nav.loadEventEnd),
    scripts: scripts.length, lastScriptMs: ms(Math.max(0, ...scripts.map((s) => s.responseEnd))),
  };`;

// Loads `url` afresh `times` times and answers each load's figures.
async function loads(session: Session, url: string, times: number, ready: string): Promise<Painted[]> {
  const out: Painted[] = [];
  for (let i = 0; i < times; i++) {
    // A document load of the page's own: the program refuses a driver's navigation elsewhere.
    await session.execute(`window.__benchLeft = true; location.href = arguments[0];`, url);
    await eventually(() => session.execute<boolean>(`if (window.__benchLeft) return false; ${ready}`), Boolean, 15_000);
    out.push(await session.executeAsync<Painted>(paintFigures));
  }
  return out;
}

const staticPage = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Static</title>
<style>body{margin:0;background:#000;color:#fff;font-family:sans-serif}main{max-width:28rem;margin:4rem auto;text-align:center}</style>
</head><body><main><h1>Sign in to Velmor</h1><p>Scan the code with your phone to sign this computer in.</p><button>Or sign in with email</button></main></body></html>`;

// MiniBrowser's loads of the static page, and its first one's paint since its process started
// (its first page is the driver's to ask for, right after the session opens).
async function miniBrowserFigures(): Promise<{ loads: Painted[]; firstPaintFromStartMs: number | null }> {
  const folder = mkdtempSync(path.join(tmpdir(), "velmor-static-"));
  const file = path.join(folder, "static.html");
  writeFileSync(file, staticPage);
  const browser = await launchBrowser(miniBrowser, ["--automation"]);
  try {
    const startedAt = processStartedAt(browser.home, "MiniBrowser");
    await browser.session.navigate(`file://${file}`);
    const first = await browser.session.executeAsync<number | null>(`${paintAwaited}
      const fcp = performance.getEntriesByName("first-contentful-paint")[0];
      return fcp ? performance.timeOrigin + fcp.startTime : null;`);
    const firstPaintFromStartMs = first === null ? null : Math.round(first - startedAt);
    return { loads: await loads(browser.session, `file://${file}`, loadsPerRun, `return document.readyState === "complete";`), firstPaintFromStartMs };
  } finally {
    await browser.stop();
    rmSync(folder, { recursive: true, force: true });
  }
}

const signInShown = `return document.body.innerText.includes("Sign in to Velmor");`;

// The milliseconds since 1970 at which a process of the home's started (the program's own by
// default), from its start time in /proc (clock ticks since boot) and the boot's time on the same clock.
function processStartedAt(home: string, name = "velmor"): number {
  const [program] = programProcesses(home, new RegExp(`^Name:\\s*(${name})$`, "m"));
  if (!program) throw new Error(`no ${name} process`);
  const stat = readFileSync(`/proc/${program.pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const startTicks = Number(fields[19]);
  const uptimeMs = Number(readFileSync("/proc/uptime", "utf8").split(" ")[0]) * 1000;
  const bootAt = Date.now() - uptimeMs;
  return bootAt + (startTicks * 1000) / 100;
}

interface Started {
  rowsMs: number;
  // The layout's parts loaded, and the guard letting the page show.
  partsMs: number | null;
  shownMs: number | null;
  navigationMs: number;
  fcpMs: number | null;
  path: string;
}

// Waits for the page's mark of its first rows and answers the times since the program's start.
async function startFigures(app: RunningApp, mark: string): Promise<Started> {
  const startedAt = processStartedAt(app.home);
  const seen = await app.session.executeAsync<{ origin: number; rows: number | null; fcp: number | null; parts: number | null; shown: number | null; path: string }>(`
    const end = performance.now() + 30000;
    const found = () => performance.getEntriesByName(arguments[0])[0];
    while (!found() && performance.now() < end) await new Promise((r) => setTimeout(r, 20));
    const fcp = performance.getEntriesByName("first-contentful-paint")[0];
    const at = (name) => performance.getEntriesByName(name)[0]?.startTime ?? null;
    return { origin: performance.timeOrigin, rows: found()?.startTime ?? null, fcp: fcp ? fcp.startTime : null, parts: at("velmor:parts"), shown: at("velmor:shown"), path: location.pathname };
  `, mark);
  if (seen.rows === null) throw new Error(`no rows drawn at ${seen.path}`);
  const since = (ms: number | null) => (ms === null ? null : Math.round(seen.origin + ms - startedAt));
  return {
    partsMs: since(seen.parts),
    shownMs: since(seen.shown),
    rowsMs: Math.round(seen.origin + seen.rows - startedAt),
    navigationMs: Math.round(seen.origin - startedAt),
    fcpMs: seen.fcp === null ? null : Math.round(seen.origin + seen.fcp - startedAt),
    path: seen.path,
  };
}

function removeLocalCopy(home: string) {
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (!entry.isDirectory()) continue;
      if (entry.name === "Library") rmSync(full, { recursive: true, force: true });
      else walk(full);
    }
  };
  walk(path.join(home, "data"));
}

const median = (list: number[]) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)]!;
const summary = (list: (number | null)[]) => {
  const known = list.filter((n): n is number => n !== null);
  return known.length ? { median: median(known), min: Math.min(...known), max: Math.max(...known), runs: known.length } : null;
};

it("start: sign-in paint, library from the local copy and without it, beside MiniBrowser", async () => {
  const runs = Number(process.env.VELMOR_BENCH_RUNS ?? 1);
  // One signed-in listener with a library of 10,000 tracks, its pages read once so the copy holds them.
  let app = await launchApp();
  const fixtures = playerSession(app, backend);
  const listener = await fixtures.makeUser("start");
  await insertTracks(backend, listener.id, trackCount);
  // The first start is signed out: its sign-in page, then later loads of it.
  const signInFirst = await app.session.executeAsync<Painted>(paintFigures);
  const signInAgain = await loads(app.session, "app://localhost/sign-in/", loadsPerRun, signInShown);
  await shoot(app, "start-sign-in");
  await fixtures.openHome(listener);
  await app.session.execute(`location.href = "/tracks/";`);
  await eventually(() => app.session.execute<boolean>(`return document.querySelectorAll('ul[aria-label="My tracks"] > li').length > 0;`), Boolean, 60_000);
  await app.session.execute(`location.href = "/home/";`);
  await eventually(() => app.session.execute<boolean>(`return document.body.innerText.includes("Track 1\\n");`), Boolean, 30_000);
  await sleep(2_000);
  const folders = { home: app.home, env: app.env };
  await app.stop({ keepHome: true });

  for (let run = 1; run <= runs; run++) {
    const fromCopy: Started[] = [];
    const withoutCopy: Started[] = [];
    for (const mode of ["copy", "none"] as const) {
      for (let i = 0; i < 3; i++) {
        if (mode === "none") removeLocalCopy(folders.home);
        app = await launchApp([], binary, folders);
        try {
          (mode === "copy" ? fromCopy : withoutCopy).push(await startFigures(app, "velmor:home-rows"));
          if (run === 1 && i === 0) await shoot(app, `start-home-${mode}`);
          // The copy is written again behind the page before the next start.
          await sleep(1_500);
        } finally {
          await app.stop({ keepHome: true });
        }
      }
    }
    const mini = await miniBrowserFigures();
    console.log(
      "start:",
      JSON.stringify({
        tracks: trackCount,
        libraryRowsFromStartMs: { fromCopy: summary(fromCopy.map((s) => s.rowsMs)), withoutCopy: summary(withoutCopy.map((s) => s.rowsMs)) },
        navigationFromStartMs: summary([...fromCopy, ...withoutCopy].map((s) => s.navigationMs)),
        startFcpFromStartMs: summary([...fromCopy, ...withoutCopy].map((s) => s.fcpMs)),
        partsFromStartMs: summary([...fromCopy, ...withoutCopy].map((s) => s.partsMs)),
        shownFromStartMs: summary([...fromCopy, ...withoutCopy].map((s) => s.shownMs)),
        signInFcpMs: { firstStart: signInFirst.fcpMs, loads: summary(signInAgain.map((p) => p.fcpMs)) },
        miniBrowserStaticFcpMs: summary(mini.loads.map((p) => p.fcpMs)),
        miniBrowserFirstPaintFromStartMs: mini.firstPaintFromStartMs,
        signInLoad: signInAgain[signInAgain.length - 1],
        miniBrowserLoad: mini.loads[mini.loads.length - 1],
        starts: { fromCopy, withoutCopy },
      }),
    );
  }
  rmSync(folders.home, { recursive: true, force: true });
}, 1_800_000);
