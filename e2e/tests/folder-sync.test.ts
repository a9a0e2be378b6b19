// Folder sync in the real program: the watcher and worker announce a new file to the page, which
// reads it back through the bridge and records it as imported.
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

it("announces a new audio file, serves its bytes and records the import", async () => {
  const userId = "0b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3";
  const folder = path.join(app.home, "Music");
  mkdirSync(path.join(folder, "old"), { recursive: true });
  writeFileSync(path.join(folder, "old", "before.mp3"), "existing");

  expect(await app.invoke("folder_sync_start", { userId })).toEqual({ ok: null });
  expect(await app.invoke("folder_sync_add", { userId, path: folder, importExisting: false })).toEqual({ ok: null });
  const listed = (await app.invoke("folder_sync_list", { userId })).ok as Array<Record<string, unknown>>;
  expect(listed).toEqual([{ path: folder, name: "Music", exists: true }]);

  // Listen first, then write the file the page should hear about.
  await app.session.execute(`
    window.__announced = [];
    window.__VELMOR_INTERNALS__.listen("folder-sync://file", (e) => window.__announced.push(e.payload));`);
  const content = Buffer.from("ID3 a new \u201csong\u201d");
  writeFileSync(path.join(folder, "new \"song\".mp3"), content);

  let announced: Array<{ path: string; name: string; size: number }> = [];
  for (let i = 0; i < 100 && announced.length === 0; i++) {
    await new Promise((r) => setTimeout(r, 200));
    announced = await app.session.execute("return window.__announced;");
  }
  expect(announced).toEqual([{ path: path.join(folder, 'new "song".mp3'), name: 'new "song".mp3', size: content.length }]);

  const bytes = await app.session.executeAsync<number[]>(
    `const buffer = await window.__VELMOR_INTERNALS__.invoke("folder_sync_read", { path: args[0] });
     return Array.from(new Uint8Array(buffer));`,
    announced[0].path,
  );
  expect(Buffer.from(bytes)).toEqual(content);

  const trackId = "d4e5f607-1829-4a3b-9c4d-5e6f708192a3";
  expect(
    await app.invoke("folder_sync_done", { userId, path: announced[0].path, size: content.length, trackId }),
  ).toEqual({ ok: null });
  expect(await app.invoke("folder_sync_local_files", { userId })).toEqual({ ok: [{ trackId, size: content.length }] });
  expect(await app.invoke("folder_sync_read", { path: announced[0].path })).toEqual({ err: "Not a synced file" });
  expect(await app.invoke("folder_sync_list", { userId: "ffff" })).toEqual({
    err: "Folder sync isn't running for this account",
  });
});
