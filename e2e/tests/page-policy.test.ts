// The pages' content security policy in the real program: a script that finds its way into a page
// (an injected element, an inline handler, a data: address) does not run, and says so; while the
// pages themselves, signed in with a library, load everything they need without one violation.
import { randomUUID } from "node:crypto";
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { eventually, launchApp, sleep, type RunningApp } from "../lib/app";
import { libraryDriver } from "../lib/libraryPages";
import { findPlayer } from "../lib/player";
import { signedInUser, type SignedInUser } from "../lib/standin";
import { wavTone } from "../lib/tone";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";

vi.setConfig({ testTimeout: 180_000, hookTimeout: 180_000 });

const password = "Tr4ck-Vault";
let app: RunningApp;
let backend: Awaited<ReturnType<typeof startStandin>>;
let owner: SignedInUser;

beforeAll(async () => {
  backend = await startStandin({ backendPort: settings.backendPort, sitePort: settings.sitePort, testEndpoints: true });
  owner = await signedInUser(backend, `policy-${Date.now()}@example.org`, password);
  await backend.sql("update public.profiles set username = $2 where id = $1", [owner.id, "policy_owner"]);
  const tone = wavTone(4);
  for (const title of ["Amber Sky", "Cobalt"]) {
    const id = randomUUID();
    const storage = `${owner.id}/${id}.wav`;
    const put = await fetch(`${backend.backendOrigin}/storage/v1/object/tracks/${storage}`, {
      method: "POST",
      headers: { apikey: backend.anonKey, authorization: `Bearer ${owner.accessToken}`, "content-type": "audio/wav" },
      body: new Uint8Array(tone),
    });
    expect(put.ok).toBe(true);
    await backend.sql(
      "insert into public.tracks (id, user_id, title, artist, format, duration, file_size, storage_path, original_filename) values ($1, $2, $3, 'Mia', 'WAV', 4, $4, $5, $6)",
      [id, owner.id, title, tone.length, storage, `${title}.wav`],
    );
  }
  await backend.sql("insert into public.playlists (id, user_id, name) values ($1, $2, $3)", [randomUUID(), owner.id, "Road trip"]);
  app = await launchApp();
});
afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

it("runs none of the scripts injected into a page, and reports each as a violation", async () => {
  const outcome = await app.session.executeAsync<{ ran: string[]; violations: string[]; shown: boolean }>(`
    window.__ran = [];
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective + " " + (e.blockedURI || "")));
    const host = document.createElement("div");
    host.innerHTML = '<img src="/no-such-image.png" onerror="window.__ran.push(\\'handler\\')"><a id="e2e-link" href="javascript:window.__ran.push(\\'link\\')">x</a>';
    document.body.appendChild(host);
    const inline = document.createElement("script");
    inline.textContent = "window.__ran.push('inline')";
    document.body.appendChild(inline);
    const data = document.createElement("script");
    data.src = "data:text/javascript,window.__ran.push('data')";
    document.body.appendChild(data);
    document.getElementById("e2e-link").click();
    try { window.eval("window.__ran.push('eval')"); } catch {}
    const wanted = 4;
    for (let i = 0; i < 50 && violations.length < wanted; i++) await new Promise((r) => setTimeout(r, 100));
    await new Promise((r) => setTimeout(r, 300));
    host.remove();
    return { ran: window.__ran, violations, shown: document.body.innerText.includes("Sign in") };
  `);
  expect(outcome.ran).toEqual([]);
  const directives = outcome.violations.map((v) => v.split(" ")[0]);
  expect(directives.filter((d) => d.startsWith("script-src"))).toHaveLength(outcome.violations.length);
  // The handler, the inline element, the data: script and the javascript: link each raised one.
  expect(outcome.violations.length).toBeGreaterThanOrEqual(4);
  expect(outcome.violations.some((v) => v.includes("data"))).toBe(true);
  // The page's own inline scripts still ran: it rendered and took over the route.
  expect(outcome.shown).toBe(true);
});

it("sends each page a policy that allows scripts only from the program and by hash", async () => {
  const policy = await app.session.executeAsync<string>(`
    const r = await fetch(location.origin + "/sign-in/");
    return r.headers.get("content-security-policy") ?? "";`);
  const directives = new Map(policy.split(";").map((d) => {
    const [name, ...sources] = d.trim().split(/\s+/);
    return [name, sources] as const;
  }));
  const scripts = directives.get("script-src") ?? [];
  expect(scripts[0]).toBe("'self'");
  expect(scripts.slice(1).length).toBeGreaterThan(0);
  expect(scripts.slice(1).every((s) => /^'sha256-[A-Za-z0-9+/]{43}='$/.test(s))).toBe(true);
  for (const name of ["object-src", "base-uri", "frame-src", "frame-ancestors", "default-src"]) {
    expect(directives.get(name), name).toEqual(["'none'"]);
  }
  expect(policy).not.toContain("unsafe-");
  const connect = directives.get("connect-src") ?? [];
  expect(connect).toContain("ipc://localhost");
  expect(connect.some((s) => /^http:\/\/127\.0\.0\.1:\d+$/.test(s))).toBe(true);
});

it("lets the signed-in pages load, play and draw everything they need without a violation", async () => {
  const page = libraryDriver(app, "");
  await page.signIn(owner.email, password);
  await page.waitForText("policy_owner");
  // The listener stays for the whole visit: the header's links change the route, not the document.
  await app.session.execute(`
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__violations.push(e.effectiveDirective + " " + (e.blockedURI || "inline") + " " + (e.sourceFile || "")));`);
  for (const [route, shown] of [
    ["/tracks", "Amber Sky"],
    ["/playlists", "Road trip"],
    ["/analytics", "Analytics"],
    ["/shares", "Shares"],
    ["/search", "Search"],
    ["/profile", "policy_owner"],
    ["/settings", "Account settings"],
    ["/home", "Road trip"],
  ] as const) {
    await page.goTo(route, shown);
    await sleep(500);
  }
  await page.goTo("/tracks", "Amber Sky");
  await page.act(`const b = byText("button", "Play all"); if (!b) return false; b.click(); return true;`);
  // The player streams the track, its time moves, and the waveform reads it.
  const played = await eventually(
    () => app.session.execute<{ time: number; src: string }>(`${findPlayer}
      const a = findPlayer().audioRef.current; return { time: a.currentTime, src: a.getAttribute("src") || "" };`),
    (p) => p.time > 0.5,
    20_000,
  );
  expect(played.time).toBeGreaterThan(0.5);
  expect(await app.session.execute<string[]>("return window.__violations;")).toEqual([]);
});
