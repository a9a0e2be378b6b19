// Measures the command bridge inside the real program: the round trip of a trivial JSON command,
// raw bodies into the native side (the upload path) beside raw answers out of it (folder sync's
// whole-file reads, and the road they took), and how long a loop of trivial commands stalls while a 400 MiB file is read
// or 100,000 files are walked. The loops run inside the page, so WebDriver's own overhead is not
// counted.
//   cd e2e && dbus-run-session -- bash ../scripts/session.sh npx vitest run --config vitest.bench.config.ts bench/bridge
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, it } from "vitest";
import { launchApp, type RunningApp } from "../lib/app";

let app: RunningApp;
beforeAll(async () => {
  app = await launchApp();
  // Whole reads of 400 MiB outlast WebDriver's default limit for a page script.
  await (app.session as unknown as { request(m: string, p: string, b: unknown): Promise<unknown> }).request(
    "POST",
    "/timeouts",
    { script: 600_000 },
  );
});
afterAll(async () => {
  await app?.stop();
});

const MiB = 1024 * 1024;
const userId = "5a0c2d4e-6f70-4a8b-9c0d-1e2f3a4b5c6d";

function writeSized(file: string, size: number) {
  const block = Buffer.alloc(MiB);
  for (let i = 0; i < block.length; i += 4096) block[i] = i & 255;
  const out: Buffer[] = [];
  for (let left = size; left > 0; left -= MiB) out.push(left >= MiB ? block : block.subarray(0, left));
  writeFileSync(file, Buffer.concat(out));
}

// Adds `folder` to folder sync and waits until the worker announced `count` files in it.
async function announce(folder: string, count: number): Promise<string[]> {
  await app.session.execute(`
    window.__announced = [];
    window.__VELMOR_INTERNALS__.listen("folder-sync://file", (e) => window.__announced.push(e.payload.path));`);
  await app.invoke("folder_sync_add", { userId, path: folder, importExisting: true });
  let paths: string[] = [];
  for (let i = 0; i < 300 && paths.length < count; i++) {
    await new Promise((r) => setTimeout(r, 200));
    paths = await app.session.execute("return window.__announced;");
  }
  if (paths.length < count) throw new Error(`only ${paths.length} of ${count} files were announced`);
  return paths;
}

// Runs `command` once while a debug_log loop runs beside it; answers the loop's longest wait. The
// start of folder sync answers after its walk.
async function longestStall(command: string, args: unknown) {
  return app.session.executeAsync<{ longestStallMs: number; probes: number; commandMs: number; failed: string | null }>(
    `const [command, commandArgs] = args;
     const shell = window.__VELMOR_INTERNALS__;
     let done = false, longest = 0, probes = 0, failed = null;
     const loop = (async () => {
       while (!done) {
         const t = performance.now();
         await shell.invoke("debug_log", { message: "probe" });
         longest = Math.max(longest, performance.now() - t);
         probes++;
       }
     })();
     await new Promise((r) => setTimeout(r, 100));
     const t0 = performance.now();
     await shell.invoke(command, commandArgs).catch((e) => { failed = String(e); });
     const commandMs = performance.now() - t0;
     done = true;
     await loop;
     return { longestStallMs: longest, probes, commandMs, failed };`,
    command,
    args,
  );
}

it("bridge round trip, raw bodies in and raw answers out, and stalls", async () => {
  const folder = path.join(app.home, "Music");
  mkdirSync(folder, { recursive: true });
  const sizes = [8, 64, 400];
  for (const size of sizes) writeSized(path.join(folder, `${size}.wav`), size * MiB);
  await app.invoke("folder_sync_start", { userId });
  const announced = await announce(folder, sizes.length);

  const inbound = await app.session.executeAsync<Record<string, number>>(`
    const shell = window.__VELMOR_INTERNALS__;
    for (let i = 0; i < 50; i++) await shell.invoke("debug_log", { message: "warm" });
    const calls = 2000;
    const start = performance.now();
    for (let i = 0; i < calls; i++) await shell.invoke("debug_log", { message: "x" });
    const roundTripMeanMs = (performance.now() - start) / calls;
    const body = new Uint8Array(8 * 1024 * 1024);
    for (let i = 0; i < body.length; i += 4096) body[i] = i & 255;
    const rounds = 40;
    const t0 = performance.now();
    for (let i = 0; i < rounds; i++) {
      await shell.invoke("upload_append", body, { headers: { "x-upload-token": "bench" } }).catch(() => {});
    }
    const seconds = (performance.now() - t0) / 1000;
    return { roundTripMeanMs, uploadAppendMiBPerSecond: (rounds * 8) / seconds };`);

  // The road large answers take to this page: handed to its web process, or the loopback server.
  const answerRoad = await app.session.executeAsync<string>(
    `const answer = await fetch("ipc://localhost/folder_sync_read", { method: "POST",
       headers: { "content-type": "application/json", "x-velmor-takes-handed-answers": "1" },
       body: JSON.stringify({ path: args[0] }) });
     return answer.headers.get("content-type").endsWith("handed") ? "handed" : "loopback";`,
    announced[0],
  );
  const outbound: Record<string, number | string> = { answerRoad };
  for (const size of sizes) {
    const file = announced.find((p) => p.endsWith(`/${size}.wav`))!;
    outbound[`folderSyncRead${size}MiBPerSecond`] = await app.session.executeAsync<number>(
      `const [file, size, rounds] = args;
       const shell = window.__VELMOR_INTERNALS__;
       await shell.invoke("folder_sync_read", { path: file });
       const t0 = performance.now();
       for (let i = 0; i < rounds; i++) {
         const bytes = await shell.invoke("folder_sync_read", { path: file });
         if (bytes.byteLength !== size * 1024 * 1024) throw new Error("short answer " + bytes.byteLength);
       }
       return (rounds * size) / ((performance.now() - t0) / 1000);`,
      file,
      size,
      size >= 400 ? 1 : 4,
    );
  }

  const whileReading = await longestStall("folder_sync_read", { path: announced.find((p) => p.endsWith("/400.wav")) });

  // 100,000 files in 100 folders, found by the walk of the next start.
  const many = path.join(app.home, "Many");
  mkdirSync(many);
  await app.invoke("folder_sync_add", { userId, path: many, importExisting: false });
  await app.invoke("folder_sync_stop", {});
  for (let d = 0; d < 100; d++) {
    const sub = path.join(many, `d${d}`);
    mkdirSync(sub);
    for (let f = 0; f < 1000; f++) writeFileSync(path.join(sub, `t${f}.mp3`), "x");
  }
  const whileWalking = await longestStall("folder_sync_start", { userId });
  await app.invoke("folder_sync_stop", {});

  console.log("bridge:", JSON.stringify({ ...inbound, ...outbound, whileReading, whileWalking }));
});
