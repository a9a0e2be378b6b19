// Measures the player inside the real program against the stand-in: the time from `playAt` to the
// first block of the track in the audio engine (the engine's own trace says when; median of 20
// starts, URL not cached) for an offline encrypted copy, a remote encrypted track and a plain
// signed URL, beside an element playing a plain file from the loopback server (the media engine's
// own floor); and how often the player bar renders during playback (the position has its own
// context, so time updates should not render it).
//   cd e2e && VELMOR_BINARY=../build-test/velmor dbus-run-session -- bash ../scripts/session.sh \
//     npx vitest run --config vitest.bench.config.ts bench/player.bench-run.ts
import { randomUUID } from "node:crypto";
import { afterAll, beforeAll, it } from "vitest";
import { launchApp, type RunningApp } from "../lib/app";
import { signedUrl, type Standin } from "../lib/standin";
import { entry, playerSession } from "../lib/playerSession";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";
import { findPlayer } from "../lib/player";
import { wavTone } from "../lib/tone";

const backendPort = Number(process.env.VELMOR_E2E_BACKEND_PORT ?? settings.backendPort);
const sitePort = Number(process.env.VELMOR_E2E_SITE_PORT ?? settings.sitePort);

let app: RunningApp;
let backend: Standin;

const entries: Record<string, unknown>[] = [];
let floorArgs: Record<string, unknown> = {};
let offlineOpenArgs: Record<string, unknown> = {};

beforeAll(async () => {
  backend = await startStandin({ backendPort, sitePort, testEndpoints: true });
  app = await launchApp();
  const fixtures = playerSession(app, backend);
  const user = await fixtures.makeUser("bench");
  const audio = wavTone(30, 440);
  for (const kind of ["offline", "remote"]) {
    const track = await fixtures.encryptedTrack(user, kind, audio, 30);
    const finished = track.row;
    if (kind === "offline") {
      offlineOpenArgs = {
        userId: user.id,
        trackId: track.id,
        format: "wav",
        source: { kind: "local", file: `${track.id}.velm` },
        encryption: { fileId: finished.file_id, keyId: finished.key_id, wrappedFileKey: finished.wrapped_file_key, chunkSize: finished.chunk_size, plaintextSize: finished.plaintext_size, grant: null },
      };
      await fixtures.downloadOffline(user, track);
    }
    entries.push({ ...entry(track, 30), artist: null });
  }
  const plain = await fixtures.plainTrack(user, "plain", audio, 30);
  entries.push({ ...entry(plain, 30), artist: null });

  // The floor: a plain file in the offline folder, served by the loopback server as it is.
  const floorId = randomUUID();
  const plainUrl = await signedUrl(backend, user, "tracks", plain.storage_path);
  await app.invoke("download_track", { args: { userId: user.id, trackId: floorId, url: plainUrl, file: `${floorId}.wav`, track: null, grant: null } });
  floorArgs = { userId: user.id, trackId: floorId, format: "wav", source: { kind: "local", file: `${floorId}.wav` }, encryption: null };

  await fixtures.openHome(user);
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
     // When the engine had the first block of the entry started at \`since\` (its trace's clock is
     // Date.now()), or a failure after 10 s that says what it did meanwhile.
     const firstBlock = (id, since) => new Promise((resolve, reject) => {
       const look = () => {
         const trace = findPlayer().audioRef.current.trace;
         for (const line of trace) {
           const at = Number(line.slice(0, line.indexOf(" ms")));
           if (at >= since && line.includes(\`first block of \${id},\`)) return resolve(at);
         }
         if (Date.now() - since > 10000) return reject(new Error(\`no first block of \${id}: \${trace.slice(-6).join(" | ")}\`));
         setTimeout(look, 1);
       };
       look();
     });
     {
       for (let i = 0; i < entries.length; i++) {
         // A sign-out empties the URL cache: every start opens its source anew.
         window.dispatchEvent(new Event("velmor:signed-out"));
         await settle(50);
         const p = findPlayer();
         p.loadQueue(entries);
         const t0 = Date.now();
         const started = firstBlock(entries[i].id, t0);
         findPlayer().playAt(i);
         out[entries[i].title].push((await started) - t0);
         findPlayer().togglePlay();
         await settle(50);
         // Again with the URL in the cache, as for a prefetched neighbour.
         const t1 = Date.now();
         const again = firstBlock(entries[i].id, t1);
         findPlayer().playAt(i);
         out[entries[i].title + "Cached"].push((await again) - t1);
         findPlayer().togglePlay();
         await settle(50);
       }
       window.dispatchEvent(new Event("velmor:signed-out"));
       await settle(50);
       const floorUrl = await window.__VELMOR_INTERNALS__.invoke("playback_open", { args: floorArgs });
       const el = new Audio();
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
