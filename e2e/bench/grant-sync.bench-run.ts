// Measures one grant-sync pass in the real program against the stand-in: the owner's computer holds
// the account key (brought by a QR sign-in), N sealed tracks are each shared with 5 people, and the
// pass is started by a window focus; it is done when all N × 5 grant rows are written, at the
// database's moment of the last row written (each slice is written in a transaction of its own).
//   cd e2e && VELMOR_E2E_BACKEND_PORT=… VELMOR_E2E_SITE_PORT=… dbus-run-session -- bash ../scripts/session.sh \
//     npx vitest run --config vitest.bench.config.ts bench/grant-sync.bench-run.ts
// SIZES=100,1000 measures only those track counts. Per grant, the cost must not grow with the count.
import { randomBytes, randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import { afterAll, beforeAll, expect, it } from "vitest";
import { launchApp, sleep, type RunningApp } from "../lib/app";
import { startStandin } from "../../dev/backend/src/standin";
import { label, sealKey, x25519PublicOf } from "../../dev/backend/src/e2ee/deviceLink";
import { programProcesses } from "./tools";
import { createUser, pageOf, phoneApproves, standinPorts } from "../lib/pages";

const recipientsPerTrack = 5;
const sizes = (process.env.SIZES ?? "100,1000,10000").split(",").map(Number);

let backend: Awaited<ReturnType<typeof startStandin>>;
let app: RunningApp;
const accountKey = randomBytes(32);
const keyId = randomUUID();
let owner: Awaited<ReturnType<typeof createUser>>;
const recipients: string[] = [];

beforeAll(async () => {
  backend = await startStandin({ ...standinPorts, testEndpoints: true });
  owner = await createUser(backend, "grants.owner@example.org", "grants_owner", "Tr4ck-Vault");
  await backend.sql(
    "insert into public.user_keys (user_id, key_id, key_version, public_key, recovery_salt, recovery_wrapped_account_key) values ($1, $2, 1, $3, 'c2FsdA==', 'd3JhcA==')",
    [owner.id, keyId, x25519PublicOf(randomBytes(32)).toString("base64")],
  );
  for (let i = 0; i < recipientsPerTrack; i++) {
    const r = await createUser(backend, `grants.r${i}@example.org`, `grants_r${i}`, "Tr4ck-Vault");
    await backend.sql(
      "insert into public.user_keys (user_id, key_id, key_version, public_key, recovery_salt, recovery_wrapped_account_key) values ($1, $2, 1, $3, 'c2FsdA==', 'd3JhcA==')",
      [r.id, randomUUID(), x25519PublicOf(randomBytes(32)).toString("base64")],
    );
    recipients.push(r.id);
  }
  app = await launchApp();
  const page = pageOf(app);
  await page.waitForText("Expires in");
  await phoneApproves(backend, owner.token, await page.shownCode(), { key: accountKey, keyId });
  await page.waitForPath("/home");
});
afterAll(async () => {
  await app?.stop();
  await backend?.stop();
});

async function sharedTracks(count: number): Promise<string[]> {
  const ids: string[] = [];
  const files: string[] = [];
  const wrapped: string[] = [];
  for (let i = 0; i < count; i++) {
    const track = randomUUID();
    const file = randomUUID();
    ids.push(track);
    files.push(file);
    wrapped.push(sealKey(accountKey, randomBytes(32), label("aad", "file_key", { track, file, key: keyId })).toString("base64"));
  }
  await backend.sql(
    `insert into public.tracks (id, user_id, title, file_size, storage_path, original_filename, encryption_version, key_id, file_id, wrapped_file_key)
     select t.id, $1::uuid, 'Bench', 1, $1::text || '/' || t.id::text || '.velm', 'bench.wav', 1, $2::uuid, t.file, t.wrapped
     from unnest($3::uuid[], $4::uuid[], $5::text[]) as t(id, file, wrapped)`,
    [owner.id, keyId, ids, files, wrapped],
  );
  await backend.sql(
    `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id)
     select t.id, $1, r.id from unnest($2::uuid[]) as t(id) cross join unnest($3::uuid[]) as r(id)`,
    [owner.id, ids, recipients],
  );
  return ids;
}

// The whole table's count: a probe that names thousands of ids would itself load the stand-in the
// pass is writing to. Each count reads the whole table, so it is asked once a second only.
const written = async () => Number((await backend.sql<{ n: string }>("select count(*) as n from public.track_key_grants"))[0]!.n);

async function writtenReaching(n: number, timeoutMs: number): Promise<number> {
  const end = Date.now() + timeoutMs;
  let last = await written();
  while (last < n && Date.now() < end) {
    await sleep(1_000);
    last = await written();
  }
  return last;
}

// CPU seconds of the program's processes (its own and WebKit's) and of this one, which runs the
// stand-in: where a pass's time goes.
function cpuSeconds(): { program: number; standin: number } {
  let program = 0;
  for (const { pid } of programProcesses(app.home, /^Name:\s*(velmor|WebKitWebProces|WebKitNetworkPr)/m)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      program += (Number(fields[11]) + Number(fields[12])) / 100;
    } catch {
      // gone since
    }
  }
  const own = process.cpuUsage();
  return { program, standin: (own.user + own.system) / 1e6 };
}

it("writes the grants of one pass", async () => {
  const figures: Record<string, number> = {};
  // Let the start-up pass end first, so the measured one starts at the focus.
  await sleep(1_000);
  for (const count of sizes) {
    const before = await written();
    await sharedTracks(count);
    const cpu0 = cpuSeconds();
    const started = Date.now();
    await app.session.execute("window.dispatchEvent(new Event('focus'));");
    const grants = (await writtenReaching(before + count * recipientsPerTrack, 600_000)) - before;
    const cpu1 = cpuSeconds();
    expect(grants).toBe(count * recipientsPerTrack);
    // Polled coarsely, so that the probe does not load the database; timed by the rows themselves.
    const [{ last }] = await backend.sql<{ last: Date }>("select max(created_at) as last from public.track_key_grants");
    const ms = new Date(last).getTime() - started;
    figures[`${count} tracks ms`] = ms;
    figures[`${count} tracks µs per grant`] = Math.round((ms * 1000) / grants);
    // Until the poll saw the last row, up to a second after it.
    figures[`${count} tracks program CPU µs per grant`] = Math.round(((cpu1.program - cpu0.program) * 1e6) / grants);
    figures[`${count} tracks stand-in CPU µs per grant`] = Math.round(((cpu1.standin - cpu0.standin) * 1e6) / grants);
  }
  const perGrant = sizes.map((count) => figures[`${count} tracks µs per grant`]);
  figures["largest ÷ smallest per grant"] = +(perGrant[perGrant.length - 1] / perGrant[0]).toFixed(2);
  console.log("grant sync:", JSON.stringify(figures));
}, 1_800_000);
