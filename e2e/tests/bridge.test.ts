// The command bridge in the real program: a large raw answer reaches the page whole, handed to the
// page's web process in a file, or over the loopback server to a page that cannot take it so.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { launchApp, type RunningApp } from "../lib/app";

let app: RunningApp;
beforeAll(async () => {
  app = await launchApp();
});
afterAll(async () => {
  await app?.stop();
});

it("answers a large raw read with exactly the file's bytes", async () => {
  const userId = "7d1e2f30-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
  const folder = path.join(app.home, "Synced");
  mkdirSync(folder, { recursive: true });
  const content = Buffer.alloc(3 * 1024 * 1024 + 17);
  for (let i = 0; i < content.length; i++) content[i] = (i * 7 + (i >> 11)) & 255;
  writeFileSync(path.join(folder, "long.flac"), content);

  expect(await app.invoke("folder_sync_start", { userId })).toEqual({ ok: null });
  await app.session.execute(`
    window.__announced = [];
    window.__VELMOR_INTERNALS__.listen("folder-sync://file", (e) => window.__announced.push(e.payload.path));`);
  expect(await app.invoke("folder_sync_add", { userId, path: folder, importExisting: true })).toEqual({ ok: null });
  let announced: string[] = [];
  for (let i = 0; i < 100 && announced.length === 0; i++) {
    await new Promise((r) => setTimeout(r, 200));
    announced = await app.session.execute("return window.__announced;");
  }
  expect(announced).toEqual([path.join(folder, "long.flac")]);

  const read = await app.session.executeAsync<{ size: number; digest: string; both: string[]; roads: string[] }>(
    `const shell = window.__VELMOR_INTERNALS__;
     const digest = async (buffer) => Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", buffer)))
       .map((b) => b.toString(16).padStart(2, "0")).join("");
     const buffer = await shell.invoke("folder_sync_read", { path: args[0] });
     // Two at once: each call gets its own answer.
     const both = await Promise.all([1, 2].map(async () => digest(await shell.invoke("folder_sync_read", { path: args[0] }))));
     // The road each kind of page is given; the loopback one is read here as the bridge reads it.
     const ask = (headers) => fetch("ipc://localhost/folder_sync_read", { method: "POST",
       headers: { "content-type": "application/json", ...headers }, body: JSON.stringify({ path: args[0] }) });
     const handed = await ask({ "x-velmor-takes-handed-answers": "1" });
     const loopback = await ask({});
     const { address, size, piece } = await loopback.json();
     const bytes = new Uint8Array(size);
     for (let at = 0; at < size; at += piece) bytes.set(new Uint8Array(await (await fetch(address + "?at=" + at)).arrayBuffer()), at);
     const roads = [handed.headers.get("content-type"), loopback.headers.get("content-type"), await digest(bytes)];
     return { size: buffer.byteLength, digest: await digest(buffer), both, roads };`,
    announced[0],
  );
  const { createHash } = await import("node:crypto");
  const digest = createHash("sha256").update(content).digest("hex");
  expect(read).toEqual({
    size: content.length,
    digest,
    both: [digest, digest],
    roads: ["application/vnd.velmor.answer-handed", "application/vnd.velmor.answer-address", digest],
  });
  expect(await app.invoke("folder_sync_stop", {})).toEqual({ ok: null });
});
