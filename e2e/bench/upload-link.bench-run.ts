// Uploads on a real link: an encrypted 200 MiB WAV through the upload page of the real program,
// chosen in the page's file input as a user does, against curl posting the same bytes, both
// through a link (link.mjs, in front of the stand-in) that carries request bodies at a set rate.
// Rounds rotate which goes first; a third kind of round is the page road with the upload's
// progress hidden (and a turning mark, where a page has one, held still), which shows what its
// frames cost. Beside each time, the CPU time of the program's
// processes (the program and WebKit's web and network processes) and of curl, per GiB uploaded,
// and the encryption's own cost on the same bytes (openssl).
// The stand-in and the link take fixed ports, so the run has a network of its own:
//   cd e2e && VELMOR_BINARY=... unshare -n bash -c 'ip link set lo up; dbus-run-session -- \
//     bash ../scripts/session.sh npx vitest run --config vitest.bench.config.ts bench/upload-link.bench-run.ts'
// RATES (MiB/s, default "12.5,60") and ROUNDS (default 3) choose what is run. With
// VELMOR_E2E_SCREENSHOTS set, the first page round's upload is pictured halfway (its frames then
// cost that round more than the others).
import { execFile, spawn, type ChildProcess } from "node:child_process";
import { randomUUID } from "node:crypto";
import { readFileSync, rmSync } from "node:fs";
import { loadavg } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, expect, it } from "vitest";
import { eventually, launchApp, sleep, type RunningApp } from "../lib/app";
import type { Standin } from "../lib/standin";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";
import { programProcesses, writeLongTake } from "./tools";
import { click, createPageUser, openAs, screenshot, trackRows, waitForText, type PageUser } from "../tests/upload-session";

const MiB = 1_048_576;
const GiB = 1024 * MiB;
const rates = (process.env.RATES ?? "12.5,60").split(",").map(Number);
const rounds = Number(process.env.ROUNDS ?? 3);
const linkPort = Number(process.env.VELMOR_E2E_BACKEND_PORT ?? settings.backendPort);
const linkOrigin = `http://127.0.0.1:${linkPort}`;
const run = promisify(execFile);
let app: RunningApp;
let backend: Standin;
let link: ChildProcess;
let user: PageUser;
let file: string;
let bytes: Buffer;

beforeAll(async () => {
  // The pages know the backend by the link's port; the stand-in sits behind it.
  backend = await startStandin({ backendPort: 0, sitePort: Number(process.env.VELMOR_E2E_SITE_PORT ?? settings.sitePort), testEndpoints: true });
  const standinPort = new URL(backend.backendOrigin).port;
  link = spawn(process.execPath, [path.join(__dirname, "link.mjs"), String(linkPort), standinPort], { stdio: ["ignore", "pipe", "inherit"] });
  await new Promise<void>((resolve, reject) => {
    link.stdout!.once("data", () => resolve());
    link.once("exit", (code) => reject(new Error(`the link exited with ${code}`)));
  });
  app = await launchApp();
  user = await createPageUser(backend, app, true);
  ({ file, bytes } = writeLongTake(app.home));
}, 300_000);

afterAll(async () => {
  await app?.stop();
  link?.kill();
  await backend?.stop();
});

async function setRate(mibPerSecond: number) {
  const r = await fetch(`${linkOrigin}/__link?rate=${Math.round(mibPerSecond * MiB)}`);
  expect(await r.text()).toBe("ok");
}

// The program's processes: its own and WebKit's, which share its home.
const programNames = /^Name:\s*(velmor|WebKitWebProces|WebKitNetworkPr)/m;

function programCpu(): Record<string, number> {
  const ticks = 100;
  const out: Record<string, number> = {};
  for (const { pid, name } of programProcesses(app.home, programNames)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      // utime and stime, the 14th and 15th fields of the whole line.
      out[name] = (out[name] ?? 0) + (Number(fields[11]) + Number(fields[12])) / ticks;
    } catch {
      // gone since
    }
  }
  return out;
}

const difference = (a: Record<string, number>, b: Record<string, number>) =>
  Object.fromEntries(Object.keys(b).map((k) => [k, b[k] - (a[k] ?? 0)]));
const sum = (r: Record<string, number>) => Object.values(r).reduce((s, v) => s + v, 0);
const perGiB = (seconds: number, size: number) => +((seconds * GiB) / size).toFixed(2);
const round2 = (n: number) => +n.toFixed(2);
const median = (v: number[]) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function removeUploads() {
  const rows = await trackRows(backend, user.id);
  const listed = await backend.sql<{ name: string }>("select name from storage.objects where bucket_id = 'tracks' and owner = $1", [user.id]);
  const names = [...new Set([...rows.map((r) => String(r.storage_path)), ...listed.map((o) => o.name)])];
  if (names.length > 0) {
    const r = await fetch(`${backend.backendOrigin}/storage/v1/object/tracks`, {
      method: "DELETE",
      headers: { "content-type": "application/json", apikey: backend.anonKey, authorization: `Bearer ${user.accessToken}` },
      body: JSON.stringify({ prefixes: names }),
    });
    expect(r.ok).toBe(true);
  }
  await backend.sql("delete from public.tracks where user_id = $1", [user.id]);
}

interface PageRound {
  seconds: number;
  cpu: Record<string, number>;
  beforePost: number;
  post: number;
  afterPost: number;
  quarters: number[];
  longestGap: number;
}

// The post's progress is read from the native side's "upload-progress" events, the click's
// moment in the page's own clock.
const startProbes = `
  const probe = (window.__benchProbe = { progress: [] });
  window.__VELMOR_INTERNALS__.listen("upload-progress", (e) => probe.progress.push({ at: performance.now(), sent: e.payload.sent, total: e.payload.total }));`;

let pictured = false;

// `still`: the upload's progress is not drawn, to show what the road costs without its frames.
async function pageRound(still = false): Promise<PageRound> {
  await openAs(app, user, "/tracks/upload/");
  await waitForText(app, "Drop files here");
  await app.session.sendKeys(await app.session.findElement('input[type="file"]'), file);
  await waitForText(app, "Upload 1 track");
  await waitForText(app, "MB · ");
  await app.session.execute(startProbes);
  // A sheet of the script's own: the pages' policy refuses style elements put in by hand.
  if (still)
    await app.session.execute(`const sheet = new CSSStyleSheet();
      sheet.replaceSync(".animate-spin { animation: none !important; } [data-upload-progress] { display: none !important; }");
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];`);
  await sleep(1000);
  const cpu0 = programCpu();
  const t0 = Date.now();
  await app.session.execute("window.__benchProbe.clicked = performance.now();");
  await click(app, "button", "Upload 1 track");
  if (!still && !pictured && process.env.VELMOR_E2E_SCREENSHOTS) {
    pictured = true;
    await eventually(
      () => app.session.execute<number>(`return Number(document.querySelector('[role="progressbar"]')?.getAttribute("aria-valuenow") ?? 0);`),
      (percent) => percent >= 40,
      60_000,
    );
    await screenshot(app, "upload-progress.png");
  }
  let rows = await trackRows(backend, user.id);
  while (rows.length !== 1 && Date.now() - t0 < 300_000) {
    await sleep(5);
    rows = await trackRows(backend, user.id);
  }
  if (rows.length !== 1) throw new Error(`no track after the upload: ${await app.session.execute<string>("return document.body.innerText.slice(0, 400);")}`);
  const seconds = (Date.now() - t0) / 1000;
  const cpu = difference(cpu0, programCpu());
  expect(rows[0].plaintext_size).toBe(bytes.length);
  const split = await app.session.execute<{ beforePost: number; post: number; afterPost: number; quarters: number[]; longestGap: number }>(`
    const { progress, clicked } = window.__benchProbe;
    const now = performance.now();
    const first = progress[0], last = progress[progress.length - 1];
    // When each quarter of the bytes had gone, and the longest wait between two progress events.
    const quarters = [1, 2, 3, 4].map((q) => ((progress.find((p) => p.sent >= (q * last.total) / 4) ?? last).at - first.at) / 1000);
    let longestGap = 0;
    for (let i = 1; i < progress.length; i++) longestGap = Math.max(longestGap, progress[i].at - progress[i - 1].at);
    return { beforePost: (first.at - clicked) / 1000, post: (last.at - first.at) / 1000,
             afterPost: (now - last.at) / 1000, quarters, longestGap: longestGap / 1000 };`);
  // The last poll ended the road, not the probe's read after it: the tail is what is left of the total.
  split.afterPost = seconds - split.beforePost - split.post;
  return { seconds, cpu, ...split };
}

async function curlRound(): Promise<{ seconds: number; cpu: number }> {
  const script = `TIMEFORMAT='%3R %3U %3S'; { time curl -sf -o /dev/null -X POST -T "$1" -H expect: -H "authorization: Bearer $2" -H "apikey: $3" -H "content-type: application/octet-stream" "$4" ; } 2>&1`;
  const url = `${linkOrigin}/storage/v1/object/tracks/${user.id}/${randomUUID()}.bin`;
  const { stdout } = await run("bash", ["-c", script, "curl", file, user.accessToken, backend.anonKey, url]);
  const [real, userCpu, systemCpu] = stdout.trim().split(/\s+/).map(Number);
  return { seconds: real, cpu: userCpu + systemCpu };
}

// The encryption's own cost on the same bytes. This OpenSSL's `enc` refuses AEAD ciphers, so it
// runs AES-256-CTR over the file (reading and writing included), and GCM's authentication is
// added from `openssl speed`'s two throughputs.
async function encryptionCost(): Promise<{ ctrEncSeconds: number; gcmExtraSeconds: number }> {
  const key = "00".repeat(32);
  const script = `TIMEFORMAT='%3U %3S'; { time openssl enc -aes-256-ctr -K ${key} -iv ${"00".repeat(16)} -in "$1" -out /dev/null ; } 2>&1`;
  const ctrRuns: number[] = [];
  for (let i = 0; i < 3; i++) {
    const { stdout } = await run("bash", ["-c", script, "enc", file]);
    const [u, s] = stdout.trim().split(/\s+/).map(Number);
    ctrRuns.push(u + s);
  }
  const speed = async (cipher: string) => {
    const { stdout } = await run("openssl", ["speed", "-evp", cipher, "-bytes", "65536", "-seconds", "2"]);
    const line = stdout.split("\n").find((l) => l.toLowerCase().startsWith(cipher))!;
    return Number(line.trim().split(/\s+/).pop()!.replace("k", "")) * 1000;
  };
  const gcm = await speed("aes-256-gcm");
  const ctr = await speed("aes-256-ctr");
  return { ctrEncSeconds: median(ctrRuns), gcmExtraSeconds: Math.max(0, bytes.length / gcm - bytes.length / ctr) };
}

// The program's CPU while it only shows the upload page, and while the page also turns the
// upload's spinner (the same element, put in by hand): what the road's time costs, byte or no byte.
async function pageCpuPerSecond(): Promise<{ idle: number; spinner: number; steppedSpinner: number }> {
  await openAs(app, user, "/tracks/upload/");
  await waitForText(app, "Drop files here");
  const over = async (seconds: number) => {
    const before = programCpu();
    await sleep(seconds * 1000);
    return round2(sum(difference(before, programCpu())) / seconds);
  };
  const idle = await over(10);
  await app.session.execute(`const s = document.createElement("span");
    s.className = "h-4 w-4 animate-spin rounded-full border-2 border-white/20 border-t-white inline-block";
    (document.querySelector("main") ?? document.body).prepend(s);`);
  const spinner = await over(10);
  // The same turn in eight steps a second: frames only when the picture changes.
  await app.session.execute(`document.querySelector(".animate-spin").style.animationTimingFunction = "steps(8, end)";`);
  const steppedSpinner = await over(10);
  return { idle, spinner, steppedSpinner };
}

it("page road against curl through the same link", async () => {
  const encryption = await encryptionCost();
  const cpuPerSecond = await pageCpuPerSecond();
  const encryptionPerGiB = perGiB(encryption.ctrEncSeconds + encryption.gcmExtraSeconds, bytes.length);
  const figures: Record<string, unknown> = {
    MiB: Math.round(bytes.length / MiB),
    encryptionCpuSecondsPerGiB: encryptionPerGiB,
    programCpuPerSecondIdle: cpuPerSecond.idle,
    programCpuPerSecondSpinner: cpuPerSecond.spinner,
    programCpuPerSecondSteppedSpinner: cpuPerSecond.steppedSpinner,
  };
  console.log("upload link page CPU per second:", JSON.stringify(cpuPerSecond));
  for (const rate of rates) {
    await setRate(rate);
    const pages: PageRound[] = [];
    const stills: PageRound[] = [];
    const curls: { seconds: number; cpu: number }[] = [];
    const loads: number[] = [];
    const kinds = ["page", "curl", "still"];
    for (let r = 0; r < rounds; r++) {
      loads.push(loadavg()[0]);
      // Each kind goes first in turn.
      for (let k = 0; k < kinds.length; k++) {
        const which = kinds[(r + k) % kinds.length];
        if (which === "page") pages.push(await pageRound());
        else if (which === "still") stills.push(await pageRound(true));
        else curls.push(await curlRound());
        await removeUploads();
      }
    }
    loads.push(loadavg()[0]);
    const ratios = pages.map((p, i) => p.seconds / curls[i].seconds);
    const pageCpu = pages.map((p) => perGiB(sum(p.cpu), bytes.length));
    const curlCpu = curls.map((c) => perGiB(c.cpu, bytes.length));
    const bound = 2 * (median(curlCpu) + encryptionPerGiB);
    figures[`${rate} MiB/s`] = {
      pageSeconds: pages.map((p) => round2(p.seconds)),
      curlSeconds: curls.map((c) => round2(c.seconds)),
      pageOverCurl: ratios.map(round2),
      pageOverCurlMedian: round2(median(ratios)),
      pageSplitSeconds: pages.map((p) => ({
        beforePost: round2(p.beforePost),
        post: round2(p.post),
        afterPost: round2(p.afterPost),
        postQuarters: p.quarters.map(round2),
        longestProgressGap: round2(p.longestGap),
      })),
      programCpuSecondsPerGiB: pageCpu,
      programCpuByProcessPerGiB: pages.map((p) => Object.fromEntries(Object.entries(p.cpu).map(([k, v]) => [k, perGiB(v, bytes.length)]))),
      curlCpuSecondsPerGiB: curlCpu,
      cpuBoundPerGiB: round2(bound),
      programCpuOverBound: round2(median(pageCpu) / bound),
      stillMarkSeconds: stills.map((p) => round2(p.seconds)),
      stillMarkOverCurl: stills.map((p, i) => round2(p.seconds / curls[i].seconds)),
      stillMarkCpuSecondsPerGiB: stills.map((p) => perGiB(sum(p.cpu), bytes.length)),
      stillMarkCpuByProcessPerGiB: stills.map((p) => Object.fromEntries(Object.entries(p.cpu).map(([k, v]) => [k, perGiB(v, bytes.length)]))),
      stillMarkCpuOverBound: round2(median(stills.map((p) => perGiB(sum(p.cpu), bytes.length))) / bound),
      load: loads.map(round2),
    };
    console.log(`upload link ${rate} MiB/s:`, JSON.stringify(figures[`${rate} MiB/s`]));
  }
  console.log("upload link:", JSON.stringify(figures));
  rmSync(file, { force: true });
}, 3_600_000);
