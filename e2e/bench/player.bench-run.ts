// Measures the player inside the real program against the stand-in: the time from `playAt` to the
// element's "playing" event (median of 20 starts, URL not cached) for an offline encrypted copy, a
// remote encrypted track and a plain signed URL, beside the same element playing a plain file from
// the loopback server (the media engine's own floor); and how often the player bar renders during
// playback (the position has its own context, so time updates should not render it).
//   cd e2e && VELMOR_BINARY=../build-test/velmor dbus-run-session -- bash ../scripts/session.sh \
//     npx vitest run --config vitest.bench.config.ts bench/player.bench-run.ts
import { randomUUID } from "node:crypto";
import { afterAll, beforeAll, it } from "vitest";
import { eventually, launchApp, stageUpload, type RunningApp } from "../lib/app";
import { signedInUser, type SignedInUser, type Standin } from "../lib/standin";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";
import { findPlayer } from "../lib/player";
import { wavTone } from "../lib/tone";

const backendPort = Number(process.env.VELMOR_E2E_BACKEND_PORT ?? settings.backendPort);
const sitePort = Number(process.env.VELMOR_E2E_SITE_PORT ?? settings.sitePort);

let app: RunningApp;
let backend: Standin;
let user: SignedInUser;

async function signedUrl(path: string) {
  const r = await fetch(`${backend.backendOrigin}/storage/v1/object/sign/tracks/${path}`, {
    method: "POST",
    headers: { "content-type": "application/json", apikey: backend.anonKey, authorization: `Bearer ${user.accessToken}` },
    body: JSON.stringify({ expiresIn: 600 }),
  });
  return `${backend.backendOrigin}/storage/v1${((await r.json()) as { signedURL: string }).signedURL}`;
}

const entries: Record<string, unknown>[] = [];
let floorArgs: Record<string, unknown> = {};
let offlineOpenArgs: Record<string, unknown> = {};

beforeAll(async () => {
  backend = await startStandin({ backendPort, sitePort, testEndpoints: true });
  app = await launchApp();
  const email = `bench-${Date.now()}@example.org`;
  user = await signedInUser(backend, email);
  await backend.sql(`update public.profiles set username = $2 where id = $1`, [user.id, `bench_${Date.now() % 100000}`]);
  await app.invoke("keys_prepare_setup", { userId: user.id, reset: false });
  const keys = (await app.invoke("keys_commit_setup", { userId: user.id })).ok as Record<string, unknown>;
  await app.invoke("keys_finish_setup", { userId: user.id });
  await backend.sql(
    `insert into public.user_keys (user_id, key_id, key_version, public_key, recovery_salt, recovery_wrapped_account_key) values ($1, $2, $3, $4, $5, $6)`,
    [user.id, keys.key_id, keys.key_version, keys.public_key, keys.recovery_salt, keys.recovery_wrapped_account_key],
  );
  const audio = wavTone(30, 440);
  const insert = async (row: Record<string, unknown>) => {
    const cols = Object.keys(row);
    await backend.sql(`insert into public.tracks (${cols.join(",")}) values (${cols.map((_, i) => `$${i + 1}`).join(",")})`, Object.values(row));
  };
  for (const kind of ["offline", "remote"]) {
    const id = randomUUID();
    const token = await stageUpload(app, audio);
    const finished = (
      await app.invoke("upload_finish", {
        args: { token, userId: user.id, trackId: id, supabaseUrl: backend.backendOrigin, anonKey: backend.anonKey, accessToken: user.accessToken },
      })
    ).ok as Record<string, unknown>;
    const row = { id, user_id: user.id, title: kind, format: "wav", duration: 30, file_size: audio.length, original_filename: "t.wav", ...finished };
    await insert(row);
    if (kind === "offline") {
      offlineOpenArgs = {
        userId: user.id,
        trackId: id,
        format: "wav",
        source: { kind: "local", file: `${id}.velm` },
        encryption: { fileId: finished.file_id, keyId: finished.key_id, wrappedFileKey: finished.wrapped_file_key, chunkSize: finished.chunk_size, plaintextSize: finished.plaintext_size, grant: null },
      };
      await app.invoke("download_track", {
        args: { userId: user.id, trackId: id, url: await signedUrl(finished.storage_path as string), file: `${id}.velm`, track: row, grant: null },
      });
    }
    entries.push({ id, title: kind, artist: null, storage_path: finished.storage_path, format: "wav", duration: 30, cover_art_url: null, encryption_version: 1, web_storage_path: null });
  }
  const plainId = randomUUID();
  const plainPath = `${user.id}/${plainId}.wav`;
  await fetch(`${backend.backendOrigin}/__test/storage/tracks/${plainPath}`, { method: "PUT", headers: { "content-type": "audio/wav" }, body: new Uint8Array(audio) });
  await insert({ id: plainId, user_id: user.id, title: "plain", format: "wav", duration: 30, file_size: audio.length, storage_path: plainPath, original_filename: "t.wav" });
  entries.push({ id: plainId, title: "plain", artist: null, storage_path: plainPath, format: "wav", duration: 30, cover_art_url: null, encryption_version: null, web_storage_path: null });

  // The floor: a plain file in the offline folder, served by the loopback server as it is.
  const floorId = randomUUID();
  await app.invoke("download_track", { args: { userId: user.id, trackId: floorId, url: await signedUrl(plainPath), file: `${floorId}.wav`, track: null, grant: null } });
  floorArgs = { userId: user.id, trackId: floorId, format: "wav", source: { kind: "local", file: `${floorId}.wav` }, encryption: null };

  const token = await fetch(`${backend.backendOrigin}/auth/v1/token?grant_type=password`, {
    method: "POST",
    headers: { "content-type": "application/json", apikey: backend.anonKey },
    body: JSON.stringify({ email, password: "correct horse battery" }),
  });
  await app.session.execute(`localStorage.setItem("velmor-desktop-auth", arguments[0]); location.href = "/user/";`, JSON.stringify(await token.json()));
  await eventually(() => app.session.execute<boolean>(`${findPlayer} return location.pathname.startsWith("/user") && findPlayer() !== null;`), (ok) => ok, 20_000);
}, 240_000);

afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

it("start latency and bar renders", async () => {
  // One round per script call: WebDriver gives a script 30 seconds.
  const starts: Record<string, number[]> = {};
  for (let round = 0; round < 21; round++) {
    const one = await app.session.executeAsync<Record<string, number[]>>(
    `${findPlayer}
     const [entries, floorArgs] = args;
     const out = { offline: [], remote: [], plain: [], floor: [], offlineCached: [], remoteCached: [], plainCached: [] };
     const playing = (el) => new Promise((resolve) => el.addEventListener("playing", resolve, { once: true }));
     const settle = (ms) => new Promise((r) => setTimeout(r, ms));
     {
       for (let i = 0; i < entries.length; i++) {
         // A sign-out empties the URL cache: every start opens its source anew.
         window.dispatchEvent(new Event("velmor:signed-out"));
         await settle(50);
         const p = findPlayer();
         p.loadQueue(entries);
         const el = p.audioRef.current;
         const t0 = performance.now();
         const started = playing(el);
         findPlayer().playAt(i);
         await started;
         out[entries[i].title].push(performance.now() - t0);
         findPlayer().togglePlay();
         await settle(50);
         // Again with the URL in the cache, as for a prefetched neighbour.
         const t1 = performance.now();
         const again = playing(findPlayer().audioRef.current);
         findPlayer().playAt(i);
         await again;
         out[entries[i].title + "Cached"].push(performance.now() - t1);
         findPlayer().togglePlay();
         await settle(50);
       }
       window.dispatchEvent(new Event("velmor:signed-out"));
       await settle(50);
       const floorUrl = await window.__VELMOR_INTERNALS__.invoke("playback_open", { args: floorArgs });
       const el = findPlayer().audioRef.current;
       const t0 = performance.now();
       const started = playing(el);
       el.src = floorUrl;
       el.play();
       await started;
       out.floor.push(performance.now() - t0);
       el.pause();
       el.removeAttribute("src");
       el.load();
       await settle(50);
     }
     return out;`,
    entries,
    floorArgs,
    );
    // The first round warms the caches and the media engine.
    if (round > 0) for (const [k, v] of Object.entries(one)) (starts[k] ??= []).push(...v);
  }
  // The native side's share of a cold offline start: the open command alone, across the bridge.
  const opens = await app.session.executeAsync<number[]>(
    `const [openArgs] = args;
     const out = [];
     for (let i = 0; i < 21; i++) {
       const t0 = performance.now();
       await window.__VELMOR_INTERNALS__.invoke("playback_open", { args: openArgs });
       if (i > 0) out.push(performance.now() - t0);
     }
     return out;`,
    offlineOpenArgs,
  );
  starts.offlineOpenCommand = opens;
  const medians = Object.fromEntries(Object.entries(starts).map(([k, v]) => [k, Number(median(v).toFixed(1))]));
  console.log("player start, median ms of 20:", JSON.stringify(medians), "offline ÷ floor:", (medians.offline / medians.floor).toFixed(2));

  // Renders of the bar: each render gives its component's fiber a new hook list.
  const renders = await app.session.executeAsync<{ renders: number; calibration: number; seconds: number }>(
    `${findPlayer}
     const [entries] = args;
     findPlayer().playTracks(entries, 2);
     await new Promise((r) => setTimeout(r, 1500));
     const bar = document.querySelector('[data-testid="player-bar"]');
     const key = Object.keys(bar).find((k) => k.startsWith("__reactFiber$"));
     const fiber = bar[key].return;
     let last = [fiber.memoizedState, fiber.alternate && fiber.alternate.memoizedState];
     let renders = 0;
     const t0 = performance.now();
     await new Promise((resolve) => {
       const frame = () => {
         const now = [fiber.memoizedState, fiber.alternate && fiber.alternate.memoizedState];
         if (now[0] !== last[0] || now[1] !== last[1]) renders++;
         last = now;
         if (performance.now() - t0 < 10000) requestAnimationFrame(frame); else resolve();
       };
       requestAnimationFrame(frame);
     });
     // Calibration: two state changes must count as renders.
     const before = renders;
     for (const _ of [0, 1]) {
       findPlayer().toggleMute();
       await new Promise((r) => setTimeout(r, 200));
       const now = [fiber.memoizedState, fiber.alternate && fiber.alternate.memoizedState];
       if (now[0] !== last[0] || now[1] !== last[1]) renders++;
       last = now;
     }
     findPlayer().togglePlay();
     return { renders: before, calibration: renders - before, seconds: (performance.now() - t0) / 1000 };`,
    entries,
  );
  console.log(
    "player bar renders per second of playback:",
    (renders.renders / renders.seconds).toFixed(2),
    `(two state changes afterwards counted ${renders.calibration})`,
  );
});
