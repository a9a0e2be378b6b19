// An encrypted upload from the real program to the stand-in's storage, and its offline download.
import { randomBytes, randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchApp, type RunningApp } from "../lib/app";
import { signedInUser, signedUrl, startBackend, type SignedInUser, type Standin } from "../lib/standin";

let app: RunningApp;
let backend: Standin;
let user: SignedInUser;

beforeAll(async () => {
  backend = await startBackend();
  app = await launchApp();
  user = await signedInUser(backend, `uploader-${Date.now()}@example.org`);
  await app.invoke("keys_prepare_setup", { userId: user.id, reset: false });
  expect((await app.invoke("keys_commit_setup", { userId: user.id })).ok).toBeTruthy();
  await app.invoke("keys_finish_setup", { userId: user.id });
});

afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

describe("upload and offline download", () => {
  const trackId = randomUUID();
  const audio = randomBytes(300_000); // more than four chunks
  let stored: Record<string, unknown>;

  it("stages the file in raw slices and posts it encrypted", async () => {
    const token = (await app.invoke("upload_begin")).ok as string;
    const appended = await app.session.executeAsync<unknown[]>(
      `const [token, bytes] = args;
       const all = Uint8Array.from(bytes);
       const answers = [];
       for (let at = 0; at < all.length; at += 100000) {
         answers.push(await window.__VELMOR_INTERNALS__.invoke("upload_append", all.subarray(at, at + 100000),
           { headers: { "x-upload-token": token } }));
       }
       return answers;`,
      token,
      Array.from(audio),
    );
    expect(appended).toEqual([null, null, null]);

    const finished = await app.invoke("upload_finish", {
      args: { token, userId: user.id, trackId, supabaseUrl: backend.backendOrigin, anonKey: backend.anonKey, accessToken: user.accessToken },
    });
    stored = finished.ok as Record<string, unknown>;
    expect(stored.storage_path).toBe(`${user.id}/${trackId}.velm`);
    expect(stored.plaintext_size).toBe(audio.length);

    const object = await fetch(`${backend.backendOrigin}/storage/v1/object/tracks/${stored.storage_path}`, {
      headers: { apikey: backend.anonKey, authorization: `Bearer ${user.accessToken}` },
    });
    expect(object.status).toBe(200);
    const body = Buffer.from(await object.arrayBuffer());
    expect(body.length).toBe(stored.encrypted_size);
    expect(body.includes(audio.subarray(0, 64))).toBe(false);
    // The staging file is gone once the upload is done.
    expect(await app.invoke("upload_cancel", { token })).toEqual({ ok: null });
  });

  it("refuses an upload with a bad access token", async () => {
    const token = (await app.invoke("upload_begin")).ok as string;
    await app.session.executeAsync(
      `await window.__VELMOR_INTERNALS__.invoke("upload_append", new Uint8Array([1, 2, 3]), { headers: { "x-upload-token": args[0] } });`,
      token,
    );
    const refused = await app.invoke("upload_finish", {
      args: { token, userId: user.id, trackId: randomUUID(), supabaseUrl: backend.backendOrigin, anonKey: backend.anonKey, accessToken: "not-a-token" },
    });
    expect(String(refused.err)).toMatch(/^Upload failed \(401\)\. /);
  });

  it("downloads the stored object for offline use and lists it", async () => {
    const url = await signedUrl(backend, user, "tracks", stored.storage_path as string);
    const file = `${trackId}.velm`;
    const track = { id: trackId, title: "Tone" };
    const entry = (await app.invoke("download_track", { args: { userId: user.id, trackId, url, file, track } })).ok as Record<string, unknown>;
    expect(entry).toMatchObject({ trackId, file, size: stored.encrypted_size, track, grant: null });
    expect(await app.invoke("downloads_list", { userId: user.id })).toEqual({ ok: [entry] });

    const onDisk = readFileSync(path.join(app.home, "data", "app.velmor.desktop", "Offline", user.id, file));
    expect(onDisk.length).toBe(stored.encrypted_size);
    expect(await app.invoke("download_remove", { userId: user.id, trackId })).toEqual({ ok: null });
    expect(await app.invoke("downloads_list", { userId: user.id })).toEqual({ ok: [] });
  });
});
