// Measures the command bridge inside the real program: the round trip of a trivial JSON command and
// the throughput of raw 8 MiB bodies into the native side (the upload path). The loops run inside
// the page, so WebDriver's own overhead is not counted.
//   cd e2e && dbus-run-session -- bash -c 'Xvfb :97 & DISPLAY=:97 npx vitest run --config vitest.bench.config.ts'
import { afterAll, beforeAll, it } from "vitest";
import { launchApp, type RunningApp } from "../lib/app";

let app: RunningApp;
beforeAll(async () => {
  app = await launchApp();
});
afterAll(async () => {
  await app?.stop();
});

it("bridge round trip and raw body throughput", async () => {
  const result = await app.session.executeAsync<Record<string, number>>(`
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
    return {
      roundTripMeanMs,
      rawBodyMiBPerSecond: (rounds * 8) / seconds,
    };
  `);
  console.log("bridge:", JSON.stringify(result));
});
