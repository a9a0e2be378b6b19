// An encrypted 200 MiB WAV through the upload page of the real program, chosen in the page's file
// input as a user does, side by side with `upload_finish` alone on the same bytes staged
// beforehand and with a plain curl POST of them to the stand-in's storage. The page road is split
// into its parts (before the post, the post, after it, and what the page itself read of the file),
// and the web process's peak memory during the upload is read against its idle size.
// The stand-in takes fixed ports, so the run has a network of its own:
//   cd e2e && VELMOR_BINARY=... unshare -n bash -c 'ip link set lo up; dbus-run-session -- \
//     bash ../scripts/session.sh npx vitest run --config vitest.bench.config.ts bench/upload.bench-run.ts'
// A build made for other stand-in ports names them in VELMOR_E2E_BACKEND_PORT and _SITE_PORT.
import { execFile } from "node:child_process";
import { randomUUID } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { promisify } from "node:util";
import { afterAll, beforeAll, expect, it } from "vitest";
import { eventually, launchApp, sleep, type RunningApp } from "../lib/app";
import type { Standin } from "../lib/standin";
import { programProcesses, writeLongTake } from "./tools";
import { click, createPageUser, openAs, startPagesBackend, trackRows, waitForText, type PageUser } from "../tests/upload-session";

const MiB = 1_048_576;
// As the pages slice a file for the bridge.
const sliceSize = 4_194_304;
const run = promisify(execFile);
let app: RunningApp;
let backend: Standin;
let user: PageUser;
let file: string;
let bytes: Buffer;

beforeAll(async () => {
  backend = await startPagesBackend();
  app = await launchApp();
  user = await createPageUser(backend, app, true);
  ({ file, bytes } = writeLongTake(app.home));
});

afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

// The web process is the program's child that runs the pages.
function webProcess(): number {
  const [web] = programProcesses(app.home, /^Name:\s*(WebKitWebProces)/m);
  if (!web) throw new Error("no web process found");
  return web.pid;
}

function memoryKiB(pid: number): { rss: number; peak: number } {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const kib = (key: string) => Number(new RegExp(`^${key}:\\s*(\\d+)`, "m").exec(status)?.[1] ?? 0);
  return { rss: kib("VmRSS"), peak: kib("VmHWM") };
}

// The bridge script is frozen, so the page road is split from outside it: every read of the file
// the page makes is timed by wrapping Blob's arrayBuffer, and the post by the native side's
// "upload-progress" events. A chosen file goes to the native side whole, which reads it from the
// disk as the post goes: the page reads only what it fingerprints, and the post is the road's
// middle. (By slices, as the staging run below, the page would read the whole file.)
const startProbes = `
  const probe = (window.__benchProbe = { reads: [], progress: [] });
  const arrayBuffer = Blob.prototype.arrayBuffer;
  Blob.prototype.arrayBuffer = async function () {
    const read = { size: this.size, start: performance.now(), end: 0 };
    probe.reads.push(read);
    try { return await arrayBuffer.call(this); } finally { read.end = performance.now(); }
  };
  window.__VELMOR_INTERNALS__.listen("upload-progress", (e) => probe.progress.push({ at: performance.now(), sent: e.payload.sent, total: e.payload.total }));
  probe.t0 = performance.now();`;

interface RoadParts {
  beforePost: number;
  post: number;
  afterPost: number;
  pageReads: number;
  pageReadMiB: number;
  pageReadSeconds: number;
}

const readProbes = `
  const probe = window.__benchProbe;
  const s = (ms) => ms / 1000;
  const events = probe.progress;
  const first = events[0].at, last = events[events.length - 1].at;
  return {
    beforePost: s(first - probe.t0),
    post: s(last - first),
    afterPost: 0,
    pageReads: probe.reads.length,
    pageReadMiB: probe.reads.reduce((sum, r) => sum + r.size, 0) / 1048576,
    pageReadSeconds: s(probe.reads.reduce((sum, r) => sum + (r.end - r.start), 0)),
  };`;

// Stages the chosen file through the bridge from the page, as the upload does, and answers the
// token and how long the reading and the appending took. It runs in the background of the page:
// a script that outlasts WebDriver's script timeout would be cut off.
const stageInPage = `
  window.__benchStaged = (async () => {
    const f = window.__benchFile;
    const bridge = window.__VELMOR_INTERNALS__;
    const token = await bridge.invoke("upload_begin", {});
    let readMs = 0;
    const t0 = performance.now();
    for (let at = 0; at < f.size; at += ${sliceSize}) {
      const r = performance.now();
      const slice = new Uint8Array(await f.slice(at, at + ${sliceSize}).arrayBuffer());
      readMs += performance.now() - r;
      await bridge.invoke("upload_append", slice, { headers: { "x-upload-token": token } });
    }
    return { token, seconds: (performance.now() - t0) / 1000, readSeconds: readMs / 1000 };
  })().then((value) => (window.__benchStagedValue = value), (e) => (window.__benchStagedValue = { error: String(e && e.message || e) }));
  return true;`;

it("page road against upload_finish alone and a plain POST", async () => {
  await openAs(app, user, "/tracks/upload/");
  await waitForText(app, "Drop files here");
  // Keep the chosen file where the staging run below can reach it.
  await app.session.execute(`document.querySelector('input[type="file"]').addEventListener("change", (e) => (window.__benchFile = e.target.files[0]), true);`);
  await app.session.sendKeys(await app.session.findElement('input[type="file"]'), file);
  await waitForText(app, "Upload 1 track");
  await waitForText(app, "MB · ");
  await sleep(3000);

  const pid = webProcess();
  const idle = memoryKiB(pid);
  // Resets the peak, so that it reads the upload alone.
  writeFileSync(`/proc/${pid}/clear_refs`, "5");
  await app.session.execute(startProbes);

  const t0 = Date.now();
  await click(app, "button", "Upload 1 track");
  // Polled finely: the usual 100 ms step would be a tenth of the road.
  let rows = await trackRows(backend, user.id);
  while (rows.length !== 1 && Date.now() - t0 < 600_000) {
    await sleep(5);
    rows = await trackRows(backend, user.id);
  }
  const pageSeconds = (Date.now() - t0) / 1000;
  expect(rows[0].plaintext_size).toBe(bytes.length);
  const during = memoryKiB(pid);
  const parts = await app.session.execute<RoadParts>(readProbes);
  // The last poll ended the road, not the probe's read after it: the tail is what is left of the total.
  parts.afterPost = pageSeconds - parts.beforePost - parts.post;
  console.log("page road seconds", pageSeconds, JSON.stringify(parts));

  await app.session.execute(stageInPage);
  const staged = await eventually(
    () => app.session.execute<{ token?: string; seconds?: number; readSeconds?: number; error?: string } | null>("return window.__benchStagedValue ?? null;"),
    (v) => v !== null,
    600_000,
  );
  expect(staged?.error).toBeUndefined();
  await app.session.execute("window.__benchProbe.progress = []; window.__benchProbe.finishStart = performance.now();");
  const f0 = Date.now();
  const finished = await app.invoke("upload_finish", {
    args: { token: staged!.token, userId: user.id, trackId: randomUUID(), supabaseUrl: backend.backendOrigin, anonKey: backend.anonKey, accessToken: user.accessToken },
  });
  const finishSeconds = (Date.now() - f0) / 1000;
  expect(finished.err).toBeUndefined();
  // Alone, the call's start is known, so its encryption and its post are told apart exactly.
  const finishParts = await app.session.execute<{ encryption: number; post: number }>(`
    const { progress, finishStart } = window.__benchProbe;
    return { encryption: (progress[0].at - finishStart) / 1000, post: (progress[progress.length - 1].at - progress[0].at) / 1000 };`);

  // Not a synchronous child: the stand-in that takes the post runs in this process.
  const c0 = Date.now();
  await run("curl", [
    "-sf", "-o", "/dev/null", "-X", "POST", "-T", file, "-H", "expect:",
    "-H", `authorization: Bearer ${user.accessToken}`, "-H", `apikey: ${backend.anonKey}`,
    "-H", "content-type: application/octet-stream",
    `${backend.backendOrigin}/storage/v1/object/tracks/${user.id}/${randomUUID()}.bin`,
  ]);
  const curlSeconds = (Date.now() - c0) / 1000;

  const mib = bytes.length / MiB;
  const round = (n: number) => +n.toFixed(2);
  console.log(
    "upload:",
    JSON.stringify({
      MiB: Math.round(mib),
      pageMiBps: round(mib / pageSeconds),
      finishAloneMiBps: round(mib / finishSeconds),
      curlMiBps: round(mib / curlSeconds),
      pageShareOfCurl: round(curlSeconds / pageSeconds),
      pageRoadSeconds: { total: pageSeconds, ...Object.fromEntries(Object.entries(parts).map(([k, v]) => [k, round(v)])) },
      stagedFromPage: { seconds: round(staged!.seconds!), readingSlices: round(staged!.readSeconds!) },
      finishAloneSeconds: { total: finishSeconds, encryption: round(finishParts.encryption), post: round(finishParts.post) },
      curlSeconds,
      webProcessMiB: { idle: Math.round(idle.rss / 1024), peak: Math.round(during.peak / 1024), peakAboveIdle: Math.round((during.peak - idle.rss) / 1024) },
    }),
  );
}, 900_000);
