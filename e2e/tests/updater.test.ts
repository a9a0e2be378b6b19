// Self-update from the release manifest on the backend's public storage: a package signed with the
// build's key replaces the executable; one with a bad signature changes nothing.
import { copyFileSync, readFileSync, chmodSync, mkdtempSync, statSync } from "node:fs";
import { createPrivateKey, sign } from "node:crypto";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { binary, launchApp, type RunningApp } from "../lib/app";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";

const key = createPrivateKey(readFileSync(path.join(__dirname, "..", "fixtures", "update-test-private-key.pem")));
const keyId = Buffer.from("0f0e0d0c0b0a0908", "hex");

// The trusted comment binds the package to its version and system, as the release script signs it.
const signedAs = (version: string, platform = "linux-x86_64") =>
  `timestamp:1700000000\tfile:velmor-${version}\tversion:${version}\tplatform:${platform}`;

function minisign(data: Buffer, comment: string): string {
  const signature = sign(null, data, key);
  const global = sign(null, Buffer.concat([signature, Buffer.from(comment)]), key);
  const text =
    "untrusted comment: signature from the release key\n" +
    Buffer.concat([Buffer.from("Ed"), keyId, signature]).toString("base64") +
    `\ntrusted comment: ${comment}\n` +
    global.toString("base64") +
    "\n";
  return Buffer.from(text).toString("base64");
}

let app: RunningApp;
let backend: Awaited<ReturnType<typeof startStandin>>;
let program: string;
const origin = `http://127.0.0.1:${settings.backendPort}`;

async function put(objectPath: string, body: Buffer | string) {
  const r = await fetch(`${origin}/__test/storage/downloads/${objectPath}`, { method: "PUT", body: typeof body === "string" ? body : new Uint8Array(body) });
  expect(r.ok).toBe(true);
}

async function publish(version: string, packageBytes: Buffer, signature: string) {
  await put(`desktop/velmor-${version}`, packageBytes);
  await put(
    "desktop/latest.json",
    JSON.stringify({
      version,
      notes: "Faster playback.",
      pub_date: "2026-12-01T00:00:00Z",
      platforms: {
        "linux-x86_64": { url: `${origin}/storage/v1/object/public/downloads/desktop/velmor-${version}`, signature },
      },
    }),
  );
}

beforeAll(async () => {
  backend = await startStandin({ backendPort: settings.backendPort, sitePort: 0, testEndpoints: true });
  // A copy of the program, so that installing replaces the copy and not the build.
  program = path.join(mkdtempSync(path.join(tmpdir(), "velmor-update-")), "velmor");
  copyFileSync(binary, program);
  chmodSync(program, 0o755);
  app = await launchApp([], program);
});
afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

it("finds no update when the manifest's version is not newer", async () => {
  await publish("0.1.8", Buffer.from("same version"), minisign(Buffer.from("same version"), signedAs("0.1.8")));
  expect(await app.invoke("plugin:updater|check")).toEqual({ ok: null });
});

it("refuses a package whose signature does not verify", async () => {
  const forged = Buffer.from("#!/bin/sh\necho forged\n");
  await publish("0.1.9", forged, minisign(Buffer.from("something else"), signedAs("0.1.9")));
  const update = (await app.invoke("plugin:updater|check")).ok as { rid: number; version: string };
  expect(update.version).toBe("0.1.9");
  expect(await app.invoke("plugin:updater|download_and_install", { rid: update.rid })).toEqual({
    err: "The update's signature does not verify",
  });
  expect(readFileSync(program).equals(readFileSync(binary))).toBe(true);
});

it("offers no genuine release under another version or system than it was signed for", async () => {
  // An older release, genuinely signed, served by whoever controls the manifest as if it were new.
  const older = Buffer.concat([readFileSync(binary).subarray(0, 4096), Buffer.from("velmor 0.1.7")]);
  const cases = [
    { version: "0.3.0", comment: signedAs("0.1.7"), err: "The update's signed version differs from the release manifest" },
    { version: "0.3.0", comment: signedAs("0.3.0", "linux-aarch64"), err: "The update is signed for another system" },
    { version: "0.3.0", comment: "timestamp:1700000000\tfile:velmor", err: "The update's signature does not name its version and system" },
  ];
  for (const c of cases) {
    await publish(c.version, older, minisign(older, c.comment));
    expect(await app.invoke("plugin:updater|check")).toEqual({ err: c.err });
  }
  expect(readFileSync(program).equals(readFileSync(binary))).toBe(true);
});

it("installs a package signed with the build's key", async () => {
  const packageBytes = Buffer.concat([readFileSync(binary).subarray(0, 4096), Buffer.from("velmor 0.2.0")]);
  await publish("0.2.0", packageBytes, minisign(packageBytes, signedAs("0.2.0")));
  const update = (await app.invoke("plugin:updater|check")).ok as Record<string, unknown>;
  expect(update).toMatchObject({ currentVersion: "0.1.8", version: "0.2.0", body: "Faster playback." });
  await app.session.execute(`
    window.__progress = [];
    window.__VELMOR_INTERNALS__.listen("updater://download", (e) => window.__progress.push(e.payload.event));`);
  expect(await app.invoke("plugin:updater|download_and_install", { rid: update.rid })).toEqual({ ok: null });
  expect(readFileSync(program).equals(packageBytes)).toBe(true);
  // Installed as the program was, whatever the program's own file-creation mask is.
  expect(statSync(program).mode & 0o7777).toBe(0o755);
  const events: string[] = await app.session.execute("return window.__progress;");
  expect(events[0]).toBe("Started");
  expect(events).toContain("Progress");
  expect(events[events.length - 1]).toBe("Finished");
});
