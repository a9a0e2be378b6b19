// Measures the tracks page in the real program with 10,000 tracks side by side with 100: from
// following a link to "/tracks" to the first rows drawn, and from a keystroke in the search field
// to the filtered list drawn; both views report how many rows they draw. Timing runs inside the
// page (performance.now and animation frames), so WebDriver's own overhead is not counted.
//   cd e2e && VELMOR_BINARY=$PWD/../build-test/velmor dbus-run-session -- bash ../scripts/session.sh \
//     npx vitest run --config vitest.bench.config.ts bench/library.bench-run.ts
import { afterAll, beforeAll, it } from "vitest";
import { eventually, launchApp, type RunningApp } from "../lib/app";
import { signedInUser } from "../lib/standin";
import { startStandin } from "../../dev/backend/src/standin";
import settings from "../../dev/backend/settings.json";

const password = "Tr4ck-Vault";
let backend: Awaited<ReturnType<typeof startStandin>>;

beforeAll(async () => {
  backend = await startStandin({ backendPort: settings.backendPort, sitePort: settings.sitePort, testEndpoints: true });
});
afterAll(async () => {
  await backend?.stop();
});

async function libraryOf(count: number) {
  const user = await signedInUser(backend, `bench-${count}-${Date.now()}@example.org`, password);
  await backend.sql("update public.profiles set username = $2 where id = $1", [user.id, `bench_${count}`]);
  await backend.sql(
    `insert into public.tracks (user_id, title, artist, album, duration, bitrate, format, file_size, storage_path, original_filename, created_at)
     select $1::uuid, 'Track ' || i, 'Artist ' || (i % 97), 'Album ' || (i % 13), 60 + i % 300, 320, 'MP3', 4000000 + i,
            $1::text || '/' || gen_random_uuid() || '.mp3', 'track-' || i || '.mp3', now() - (i || ' minutes')::interval
     from generate_series(1, $2::int) as i`,
    [user.id, count],
  );
  return user;
}

const helpers = `
  const byText = (selector, text) => Array.from(document.querySelectorAll(selector)).find((el) => el.textContent.trim() === text);
  const type = (el, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const rows = () => document.querySelectorAll('ul[aria-label="My tracks"] > li').length;`;

async function measure(app: RunningApp, email: string) {
  const text = () => app.session.execute<string>("return document.body.innerText;");
  await eventually(text, (t) => t.includes("Sign in to Velmor"), 15_000);
  await app.session.execute(`${helpers} byText("button", "Or sign in with email/Apple ID")?.click();`);
  await eventually(text, (t) => t.includes("Welcome back"), 15_000);
  await app.session.execute(
    `${helpers}
     const field = (name) => document.querySelector('[aria-label="' + name + '"]') || document.getElementById(Array.from(document.querySelectorAll("label")).find((l) => l.textContent.trim() === name).htmlFor);
     type(field("Email or username"), arguments[0]); type(field("Password"), arguments[1]); byText("button", "Sign in").click();`,
    email,
    password,
  );
  await eventually(text, (t) => t.includes("Recently added"), 30_000);
  return app.session.executeAsync<Record<string, number>>(`${helpers}
    const link = Array.from(document.querySelectorAll("a")).find((a) => a.getAttribute("href")?.startsWith("/tracks"));
    const t0 = performance.now();
    link.click();
    while (rows() === 0) await frame();
    const firstRowsMs = performance.now() - t0;
    const listRows = rows();
    const search = document.querySelector('[aria-label="Search by title or artist…"]');
    // A keystroke is handled and laid out before the event returns (React renders input events at
    // once); the time to the next painted frame is reported beside it.
    const keystrokes = [];
    const painted = [];
    for (const value of ["7", "77", "777", "7", "1", "12", "123", ""]) {
      const t1 = performance.now();
      type(search, value);
      void document.querySelector('ul[aria-label="My tracks"]')?.getBoundingClientRect().height;
      keystrokes.push(performance.now() - t1);
      await frame();
      painted.push(performance.now() - t1);
      await frame();
    }
    // The backend's own read of the same rows, for comparison with the first rows shown.
    const session = JSON.parse(localStorage.getItem("velmor-desktop-auth"));
    const t2 = performance.now();
    const read = await fetch(arguments[0] + "/rest/v1/tracks?select=*&order=created_at.desc&user_id=eq." + session.user.id, {
      headers: { apikey: arguments[1], authorization: "Bearer " + session.access_token },
    });
    const readRows = (await read.json()).length;
    const readMs = performance.now() - t2;
    document.querySelector('[aria-label="Grid view"]').click();
    await frame(); await frame(); await frame();
    const gridRows = rows();
    document.querySelector('[aria-label="List view"]').click();
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    return {
      firstRowsMs, backendReadMs: readMs, readRows, keystrokeMedianMs: median(keystrokes), keystrokeMaxMs: Math.max(...keystrokes),
      keystrokeToPaintMedianMs: median(painted), listRows, gridRows,
    };
  `, backend.backendOrigin, backend.anonKey);
}

it("tracks page with 100 and with 10,000 tracks", async () => {
  const results: Record<string, unknown> = {};
  for (const count of [100, 10_000]) {
    const user = await libraryOf(count);
    let app: RunningApp | undefined;
    // The window may take longer than the driver waits for it on a loaded machine: try again.
    for (let attempt = 1; !app; attempt++) app = await launchApp().catch((e) => (attempt < 3 ? undefined : Promise.reject(e)));
    try {
      results[count] = await measure(app, user.email);
    } finally {
      await app.stop();
    }
  }
  console.log("library:", JSON.stringify(results));
});
