// Measures the tracks page in the real program with 1,000, 10,000 and 100,000 tracks: from
// following a link to "/tracks" to the first rows drawn (and to the whole list in), and from a
// keystroke in the search field to the filtered list drawn; both views report how many rows they
// draw. Timing runs inside the page (performance.now and animation frames), so WebDriver's own
// overhead is not counted. Beside them, the floor: the same keystrokes into a bare field on an
// otherwise empty document in the same web view, and the program's memory (its processes'
// proportional set sizes) with the list in, on the home page before it, and once the page has stood
// idle for a few seconds; beside each, the part that is the program's own (anonymous pages), which
// other programs of the same engine running beside it do not lower. Each figure also per track,
// which must not grow with the count. For the largest count, the program is then started again on
// its home and the list opened from the local copy (KEPT_START=0 leaves that out).
// VELMOR_BENCH_RUNS=n measures n times in a row; COUNTS="1000,10000" chooses.
//   cd e2e && VELMOR_BINARY=$PWD/../build-test/velmor dbus-run-session -- bash ../scripts/session.sh \
//     npx vitest run --config vitest.bench.config.ts bench/library.bench-run.ts
import { readFileSync } from "node:fs";
import { afterAll, beforeAll, it } from "vitest";
import { eventually, launchApp, type RunningApp } from "../lib/app";
import { passKeySetUp } from "../lib/keySetUp";
import { signedInUser } from "../lib/standin";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";
import { trackListColumns } from "../../ui/lib/data/tracks";
import { insertTracks, programProcesses, programPssMiB } from "./tools";

const password = "Tr4ck-Vault";

// The share of the program's memory that is its own (anonymous pages, in MiB): the rest, the pages of
// the libraries it maps, is split with every other process that maps them, so the sum of the
// proportional set sizes is lower while other programs of the same engine run beside it.
function programAnonMiB(home: string): { total: number; web: number; webShmem: number; webFile: number } {
  let kB = 0;
  let web = 0;
  let webShmem = 0;
  let webFile = 0;
  const field = (rollup: string, name: string) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(rollup)?.[1] ?? 0);
  for (const { pid, name } of programProcesses(home, /^Name:\s*(velmor\S*|WebKitWebProces|WebKitNetworkPr|WebKitGPUProces)$/m)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const anon = field(rollup, "Pss_Anon");
      kB += anon;
      if (name === "WebKitWebProces") {
        web += anon;
        // The rest of the web process's share: memory it shares with the others (the pictures
        // of its frames, large messages) and the files it maps (the engine's libraries).
        webShmem += field(rollup, "Pss_Shmem");
        webFile += field(rollup, "Pss_File");
      }
    } catch {
      // gone
    }
  }
  const mib = (n: number) => Math.round(n / 1024);
  return { total: mib(kB), web: mib(web), webShmem: mib(webShmem), webFile: mib(webFile) };
}

let backend: Awaited<ReturnType<typeof startStandin>>;

beforeAll(async () => {
  backend = await startStandin({ backendPort: settings.backendPort, sitePort: settings.sitePort, testEndpoints: true });
});
afterAll(async () => {
  await backend?.stop();
});

async function libraryOf(count: number) {
  const user = await signedInUser(backend, `bench-${count}-${Date.now()}@example.org`, password);
  await backend.sql("update public.profiles set username = $2 where id = $1", [user.id, `bench_${count}`]);
  await insertTracks(backend, user.id, count);
  return user;
}

const helpers = `
  const byText = (selector, text) => Array.from(document.querySelectorAll(selector)).find((el) => el.textContent.trim() === text);
  const type = (el, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const rows = () => document.querySelectorAll('ul[aria-label="My tracks"] > li').length;`;

async function measure(app: RunningApp, email: string, count: number) {
  // The whole list of the largest library takes longer to come in than WebDriver waits for a script.
  await app.session.setScriptTimeout(300_000);
  const text = () => app.session.execute<string>('return document.body ? document.body.innerText : "";');
  await eventually(text, (t) => t.includes("Sign in to Velmor"), 15_000);
  await app.session.execute(`${helpers} byText("button", "Or sign in with email/Apple ID")?.click();`);
  await eventually(text, (t) => t.includes("Welcome back"), 15_000);
  await app.session.execute(
    `${helpers}
     const field = (name) => document.querySelector('[aria-label="' + name + '"]') || document.getElementById(Array.from(document.querySelectorAll("label")).find((l) => l.textContent.trim() === name).htmlFor);
     type(field("Email or username"), arguments[0]); type(field("Password"), arguments[1]); byText("button", "Sign in").click();`,
    email,
    password,
  );
  await passKeySetUp(app, 30_000);
  await eventually(text, (t) => t.includes("Recently added"), 30_000);
  // What the pages before the list (sign-in, home) leave, beside the figure with the list in.
  const beforeList = programPssMiB(app.home);
  const anonBeforeList = programAnonMiB(app.home);
  const opened = await app.session.executeAsync<{ firstRowsMs: number; allRowsMs: number; listRows: number }>(`${helpers}
    const link = Array.from(document.querySelectorAll("a")).find((a) => ["/tracks", "/tracks/"].includes(a.getAttribute("href")));
    if (!link) throw new Error("no link to the tracks page on " + location.pathname + ": " + document.body.innerText.slice(0, 300));
    const t0 = performance.now();
    link.click();
    while (rows() === 0) await frame();
    const firstRowsMs = performance.now() - t0;
    const listRows = rows();
    // A long library shows its newest tracks first, then the whole list, whose rows (drawn or not)
    // make the list as tall as the count beside the heading says.
    const heading = Number((document.querySelector("h1 + span")?.textContent ?? "").replace(/[^0-9]/g, ""));
    const whole = () => document.querySelector('ul[aria-label="My tracks"]').getBoundingClientRect().height >= heading * 56;
    while (!whole() && performance.now() - t0 < 120000) await frame();
    return { firstRowsMs, allRowsMs: performance.now() - t0, listRows };
  `);
  // The field takes each keystroke at once and the list follows it (a deferred render), so the end
  // of a keystroke is the first frame whose list is the one for the text: its first row is the
  // newest matching track of the bench's library ("Track i" by "Artist i % 97", newest i = 1) and
  // it draws as many rows as match, up to a window, or the no-match line names the text. That frame
  // is then still to be painted (in software, on this machine's main thread): the next frame's
  // start, by when it was, is reported beside it. Three rounds, so that the machine's other work
  // weighs less in the median and the least.
  const fieldMs: number[] = [];
  const painted: number[] = [];
  const shown: number[] = [];
  for (let round = 0; round < 3; round++) {
    const times = await app.session.executeAsync<{ field: number[]; painted: number[]; shown: number[] }>(`${helpers}
      const [count, listRows] = arguments;
      const search = document.querySelector('[aria-label="Search by title or artist…"]');
      const expected = (value) => {
        const needle = value.toLowerCase();
        let first = null, matches = 0;
        for (let i = 1; i <= count && matches < listRows; i++) {
          if (("track " + i).includes(needle) || ("artist " + (i % 97)).includes(needle)) { first ??= "Track " + i; matches++; }
        }
        return { first, matches };
      };
      const shows = (value, want) => {
        const drawn = document.querySelectorAll('ul[aria-label="My tracks"] > li');
        if (want.matches === 0) return drawn.length === 0 && document.body.innerText.includes("No tracks match “" + value + "”");
        return drawn.length === want.matches && drawn[0].querySelector("span.truncate")?.textContent === want.first;
      };
      const field = [], painted = [], shown = [];
      for (const value of ["7", "77", "777", "7", "1", "12", "123", ""]) {
        const want = expected(value);
        const t1 = performance.now();
        type(search, value);
        field.push(performance.now() - t1);
        while (!shows(value, want) && performance.now() - t1 < 10000) await new Promise((r) => setTimeout(r, 0));
        await frame();
        painted.push(performance.now() - t1);
        await frame();
        shown.push(performance.now() - t1);
      }
      return { field, painted, shown };
    `, count, opened.listRows);
    fieldMs.push(...times.field);
    painted.push(...times.painted);
    shown.push(...times.shown);
  }
  // With the whole list in and searched, as a user leaves it (before the bench's own read below).
  const memory = programPssMiB(app.home);
  const anon = programAnonMiB(app.home);
  // And once the page has stood idle a while, as the engine gives back what it freed.
  await new Promise((r) => setTimeout(r, 6_000));
  const settledMemory = programPssMiB(app.home);
  const settledAnon = programAnonMiB(app.home);
  const rest = await app.session.executeAsync<{ backendReadMs: number; readRows: number; gridRows: number }>(`${helpers}
    // The backend's own read of the rows the page reads, for comparison with the first rows shown.
    const session = JSON.parse(localStorage.getItem("velmor-desktop-auth"));
    const t2 = performance.now();
    const read = await fetch(arguments[0] + "/rest/v1/tracks?select=" + arguments[2] + "&order=created_at.desc&user_id=eq." + session.user.id, {
      headers: { apikey: arguments[1], authorization: "Bearer " + session.access_token },
    });
    const readRows = (await read.json()).length;
    const backendReadMs = performance.now() - t2;
    document.querySelector('[aria-label="Grid view"]').click();
    await frame(); await frame(); await frame();
    const gridRows = rows();
    document.querySelector('[aria-label="List view"]').click();
    return { backendReadMs, readRows, gridRows };
  `, backend.backendOrigin, backend.anonKey, trackListColumns.join(","));
  // Last, as it replaces the page: what a keystroke costs the web view itself, to its next frame and
  // the one after, typed as above (at a frame's start, so each frame comes a whole frame later).
  await app.session.execute("document.open(); document.write('<!doctype html><input>'); document.close(); return true;");
  const floor = await app.session.executeAsync<{ toFrame: number[]; painted: number[] }>(`${helpers}
    const input = document.querySelector("input");
    const toFrame = [], painted = [];
    for (let round = 0; round < 3; round++) {
      for (const value of ["7", "77", "777", "7", "1", "12", "123", ""]) {
        const t1 = performance.now();
        type(input, value);
        await frame();
        toFrame.push(performance.now() - t1);
        await frame();
        painted.push(performance.now() - t1);
      }
    }
    return { toFrame, painted };
  `);
  const median = (list: number[]) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)]!;
  const ms = (n: number) => Math.round(n);
  return {
    firstRowsMs: ms(opened.firstRowsMs), allRowsMs: ms(opened.allRowsMs), backendReadMs: ms(rest.backendReadMs), readRows: rest.readRows,
    keystrokeToListMedianMs: ms(median(painted)), keystrokeToListMinMs: ms(Math.min(...painted)), keystrokeToListMaxMs: ms(Math.max(...painted)),
    keystrokeToPaintedMedianMs: ms(median(shown)),
    fieldMedianMs: ms(median(fieldMs)), listRows: opened.listRows, gridRows: rest.gridRows, memoryMiB: memory.total, memoryByProcessMiB: memory.processes,
    memoryBeforeListMiB: beforeList.total, memoryBeforeListByProcessMiB: beforeList.processes, anonMiB: anon.total, webAnonMiB: anon.web, webShmemMiB: anon.webShmem, webFileMiB: anon.webFile, anonBeforeListMiB: anonBeforeList.total, webAnonBeforeListMiB: anonBeforeList.web,
    memorySettledMiB: settledMemory.total, webSettledMiB: settledMemory.processes.WebKitWebProces ?? 0, anonSettledMiB: settledAnon.total, webAnonSettledMiB: settledAnon.web, webShmemSettledMiB: settledAnon.webShmem,
    floorToFrameMedianMs: ms(median(floor.toFrame)), floorToPaintedMedianMs: ms(median(floor.painted)),
  };
}

// A start of the program on the same home, signed in, whose local copy holds the library: from a
// link to "/tracks" to the first rows and to the whole list (from the copy), then the program's
// memory sampled while the backend's answer comes in and is kept (the copy written again or, the
// rows being the same, its head alone), its peak and where it ends.
async function measureKeptStart(app: RunningApp) {
  await app.session.setScriptTimeout(300_000);
  const text = () => app.session.execute<string>('return document.body ? document.body.innerText : "";');
  // "Not now" to the key set-up holds only until the program ends.
  await passKeySetUp(app, 30_000);
  await eventually(text, (t) => t.includes("Recently added"), 30_000);
  const opened = await app.session.executeAsync<{ firstRowsMs: number; allRowsMs: number }>(`${helpers}
    const linkOf = () => Array.from(document.querySelectorAll("a")).find((a) => ["/tracks", "/tracks/"].includes(a.getAttribute("href")));
    for (const end = performance.now() + 30000; !linkOf() && performance.now() < end; ) await frame();
    const link = linkOf();
    if (!link) throw new Error("no link to the tracks page on " + location.pathname + ": " + document.body.innerText.slice(0, 300));
    const t0 = performance.now();
    link.click();
    while (rows() === 0) await frame();
    const firstRowsMs = performance.now() - t0;
    const heading = Number((document.querySelector("h1 + span")?.textContent ?? "").replace(/[^0-9]/g, ""));
    const whole = () => document.querySelector('ul[aria-label="My tracks"]').getBoundingClientRect().height >= heading * 56;
    while (!whole() && performance.now() - t0 < 120000) await frame();
    return { firstRowsMs, allRowsMs: performance.now() - t0 };
  `);
  let peak = 0;
  let peakByProcess: Record<string, number> = {};
  let webAnonPeak = 0;
  let last = { total: 0, webAnon: 0 };
  for (const end = Date.now() + 12_000; Date.now() < end; ) {
    const memory = programPssMiB(app.home);
    const anon = programAnonMiB(app.home).web;
    if (memory.total > peak) ({ total: peak, processes: peakByProcess } = memory);
    webAnonPeak = Math.max(webAnonPeak, anon);
    last = { total: memory.total, webAnon: anon };
    await new Promise((r) => setTimeout(r, 200));
  }
  return {
    keptFirstRowsMs: Math.round(opened.firstRowsMs), keptAllRowsMs: Math.round(opened.allRowsMs),
    keptPeakMiB: peak, keptPeakByProcessMiB: peakByProcess, keptWebAnonPeakMiB: webAnonPeak, keptEndMiB: last.total, keptWebAnonEndMiB: last.webAnon,
  };
}

// A window that never answers the driver on a loaded machine is given up after a minute.
const launch = () =>
  Promise.race([launchApp(), new Promise<never>((_, reject) => setTimeout(() => reject(new Error("the program did not start")), 60_000))]);

const counts = (process.env.COUNTS ?? "1000,10000,100000").split(",").map(Number);
const us = (ms: number, count: number) => +((ms * 1000) / count).toFixed(3);

it("tracks page with 1,000, 10,000 and 100,000 tracks", async () => {
  const runs = Number(process.env.VELMOR_BENCH_RUNS ?? 1);
  const users = new Map<number, Awaited<ReturnType<typeof libraryOf>>>();
  for (let run = 1; run <= runs; run++) {
    const results: Record<string, unknown> = {};
    const perTrack: Record<string, Record<string, number>> = {};
    for (const count of counts) {
      const user = users.get(count) ?? (await libraryOf(count));
      users.set(count, user);
      let app: RunningApp | undefined;
      // The window may take longer than the driver waits for it on a loaded machine: try again.
      for (let attempt = 1; !app; attempt++) app = await launch().catch((e) => (attempt < 3 ? undefined : Promise.reject(e)));
      try {
        const measured: Record<string, unknown> & Awaited<ReturnType<typeof measure>> = await measure(app, user.email, count);
        if (count === counts[counts.length - 1] && process.env.KEPT_START !== "0") {
          await app.stop({ keepHome: true });
          const home = { home: app.home, env: app.env };
          app = undefined;
          for (let attempt = 1; !app; attempt++) {
            app = await launchApp([], undefined, home).catch((e) => (attempt < 3 ? undefined : Promise.reject(e)));
          }
          Object.assign(measured, await measureKeptStart(app));
        }
        results[count] = measured;
        perTrack[count] = {
          allRowsUs: us(measured.allRowsMs, count),
          backendReadUs: us(measured.backendReadMs, count),
          keystrokeToListUs: us(measured.keystrokeToListMedianMs, count),
        };
      } finally {
        await app?.stop();
      }
    }
    const first = perTrack[counts[0]];
    const last = perTrack[counts[counts.length - 1]];
    results.perTrackUs = perTrack;
    results.largestOverSmallestPerTrack = Object.fromEntries(Object.keys(first).map((k) => [k, +(last[k] / first[k]).toFixed(2)]));
    console.log("library:", JSON.stringify(results));
  }
}, 1_800_000);
