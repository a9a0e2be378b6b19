// An encrypted 200 MiB WAV through the upload page of the real program, side by side with
// `upload_finish` alone on the same bytes staged beforehand and with a plain curl POST of them to
// the stand-in's storage; also the time the page spends reading the file's slices, and the web
// process's memory above its idle size.
//   cd e2e && VELMOR_BINARY=... dbus-run-session -- bash ../scripts/session.sh \
//     npx vitest run --config vitest.bench.config.ts bench/upload.bench-run.ts
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { eventually, launchApp, stageUpload, type RunningApp } from "../lib/app";
import type { Standin } from "../lib/standin";
import { wavTone } from "../lib/tone";
import { click, createPageUser, openAs, startPagesBackend, trackRows, waitForText, type PageUser } from "../tests/upload-session";

const MiB = 1_048_576;
let app: RunningApp;
let backend: Standin;
let user: PageUser;
let file: string;
let bytes: Buffer;

beforeAll(async () => {
  backend = await startPagesBackend();
  app = await launchApp();
  user = await createPageUser(backend, app, true);
  bytes = wavTone(200 * MiB / 88_200);
  file = path.join(app.home, "long take.wav");
  writeFileSync(file, bytes);
});

afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

// The web process is the program's child that runs the pages.
function webProcessMemory(): { rssKiB: number; peakKiB: number } {
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    let status: string;
    try {
      status = readFileSync(`/proc/${pid}/status`, "utf8");
      if (!/^Name:\s*WebKitWebProces/m.test(status)) continue;
      const environ = readFileSync(`/proc/${pid}/environ`, "utf8");
      if (!environ.includes(`HOME=${app.home}`)) continue;
    } catch {
      continue;
    }
    const kib = (key: string) => Number(new RegExp(`^${key}:\\s*(\\d+)`, "m").exec(status)?.[1] ?? 0);
    return { rssKiB: kib("VmRSS"), peakKiB: kib("VmHWM") };
  }
  throw new Error("no web process found");
}

it("page road against upload_finish alone and a plain POST", async () => {
  await openAs(app, user, "/tracks/upload/");
  await waitForText(app, "Drop files here");
  // Keep the chosen file where the slice-reading measurement below can reach it.
  await app.session.execute(`document.querySelector('input[type="file"]').addEventListener("change", (e) => (window.__benchFile = e.target.files[0]), true);`);
  await app.session.sendKeys(await app.session.findElement('input[type="file"]'), file);
  await waitForText(app, "Upload 1 track");

  const readSeconds = await app.session.executeAsync<number>(`
    const f = window.__benchFile;
    const t0 = performance.now();
    for (let at = 0; at < f.size; at += 8388608) await f.slice(at, at + 8388608).arrayBuffer();
    return (performance.now() - t0) / 1000;`);
  await new Promise((r) => setTimeout(r, 2000));
  const idle = webProcessMemory();

  const t0 = Date.now();
  await click(app, "button", "Upload 1 track");
  const rows = await eventually(() => trackRows(backend, user.id), (r) => r.length === 1, 600_000);
  const pageSeconds = (Date.now() - t0) / 1000;
  console.log("page road seconds", pageSeconds, "reading slices", readSeconds);
  expect(rows[0].plaintext_size).toBe(bytes.length);
  const after = webProcessMemory();

  const token = await stageUpload(app, bytes);
  const f0 = Date.now();
  const finished = await app.invoke("upload_finish", {
    args: { token, userId: user.id, trackId: randomUUID(), supabaseUrl: backend.backendOrigin, anonKey: backend.anonKey, accessToken: user.accessToken },
  });
  const finishSeconds = (Date.now() - f0) / 1000;
  console.log("upload_finish alone seconds", finishSeconds);
  expect(finished.err).toBeUndefined();

  const c0 = Date.now();
  execFileSync("curl", [
    "-sf", "-o", "/dev/null", "-X", "POST", "--data-binary", `@${file}`,
    "-H", `authorization: Bearer ${user.accessToken}`, "-H", `apikey: ${backend.anonKey}`,
    "-H", "content-type: application/octet-stream",
    `${backend.backendOrigin}/storage/v1/object/tracks/${user.id}/${randomUUID()}.bin`,
  ]);
  const curlSeconds = (Date.now() - c0) / 1000;

  const mib = bytes.length / MiB;
  console.log(
    "upload:",
    JSON.stringify({
      MiB: Math.round(mib),
      pageMiBps: +(mib / pageSeconds).toFixed(1),
      finishAloneMiBps: +(mib / finishSeconds).toFixed(1),
      curlMiBps: +(mib / curlSeconds).toFixed(1),
      pageShareOfCurl: +(curlSeconds / pageSeconds).toFixed(2),
      seconds: { page: pageSeconds, readSlices: +readSeconds.toFixed(2), finishAlone: finishSeconds, curl: curlSeconds },
      webProcessMiB: { idle: Math.round(idle.rssKiB / 1024), peak: Math.round(after.peakKiB / 1024), peakAboveIdle: Math.round((after.peakKiB - idle.rssKiB) / 1024) },
    }),
  );
}, 900_000);
