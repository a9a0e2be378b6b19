// The owner's sharing dialogs in the real program against the stand-in: an encrypted track shared
// with another user by user name, whose key grant sync wraps and who accepts and plays it; the
// encrypted link created, changed, reset and deleted; and a plain track's link made through
// "New link" and revoked under "Manage".
import { randomUUID } from "node:crypto";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { eventually, launchApp, stageUpload, type RunningApp } from "../lib/app";
import { findPlayer } from "../lib/player";
import { wavTone } from "../lib/tone";
import { startStandin } from "../../dev/backend/src/standin";
import { clickInRow, createUser, launchSignedIn, putTrackFile, standinPorts, withAccountKey, type pageOf } from "../lib/pages";
import { answerQuestions } from "../lib/questions";

type Page = ReturnType<typeof pageOf>;

let backend: Awaited<ReturnType<typeof startStandin>>;
let app: RunningApp | undefined;
let owner: Awaited<ReturnType<typeof createUser>>;
let friend: Awaited<ReturnType<typeof createUser>>;
const sealed = { id: randomUUID(), title: "Sealed Tone" };
const plain = { id: randomUUID(), title: "Open Tone" };

beforeAll(async () => {
  backend = await startStandin({ ...standinPorts, testEndpoints: true });
  owner = await createUser(backend, "dialogs.owner@example.org", "dialogs_owner", "Tr4ck-Vault");
  friend = await createUser(backend, "dialogs.friend@example.org", "dialogs_friend", "Tr4ck-Vault");
  // Both keys live in this session's keyring, as on two computers that each hold their own.
  const setup = await launchApp();
  try {
    await withAccountKey(setup, backend, owner);
    await withAccountKey(setup, backend, friend);
    const audio = wavTone(6, 523);
    const token = await stageUpload(setup, audio);
    const finished = (
      await setup.invoke("upload_finish", {
        args: { token, userId: owner.id, trackId: sealed.id, supabaseUrl: backend.backendOrigin, anonKey: backend.anonKey, accessToken: owner.token },
      })
    ).ok as Record<string, unknown>;
    const row = { id: sealed.id, user_id: owner.id, title: sealed.title, format: "wav", duration: 6, file_size: audio.length, original_filename: "sealed.wav", ...finished };
    const columns = Object.keys(row);
    await backend.sql(`insert into public.tracks (${columns.join(", ")}) values (${columns.map((_, i) => `$${i + 1}`).join(", ")})`, Object.values(row));
  } finally {
    await setup.stop();
  }
  const tone = wavTone(2);
  await putTrackFile(backend, owner, `${owner.id}/${plain.id}.wav`, tone);
  await backend.sql(
    `insert into public.tracks (id, user_id, title, format, file_size, storage_path, original_filename, created_at)
     values ($1, $2, $3, 'wav', $4, $5, 'open.wav', now() - interval '1 day')`,
    [plain.id, owner.id, plain.title, tone.length, `${owner.id}/${plain.id}.wav`],
  );
}, 180_000);
afterEach(async () => {
  await app?.stop();
  app = undefined;
});
afterAll(async () => {
  await backend?.stop();
});

async function signedIn(user: typeof owner) {
  const started = await launchSignedIn(user);
  app = started.app;
  return started.page;
}

// The user's own track list, and the "Share" button of one row there.
async function shareFromTracks(page: Page, title: string) {
  await page.go("/tracks/");
  await page.waitForPath("/tracks");
  await page.waitForText(title);
  await clickInRow(page, title, "Share");
}

// The dialogs ask before they reset or delete; the test answers yes.
const answerYes = (_page: Page) => answerQuestions(app!, true);

const trackLink = async () =>
  (await backend.sql<{ token: string; allow_download: boolean; access_code: string | null; expires_at: Date | null }>(
    "select token, allow_download, access_code, expires_at from public.shares where track_id = $1 and is_track_link",
    [sealed.id],
  ))[0];
const openLink = (token: string, as: { token: string }) =>
  fetch(`${backend.siteOrigin}/api/shares/${encodeURIComponent(token)}`, { headers: { authorization: `Bearer ${as.token}` } }).then((r) => r.status);

describe("an encrypted track", () => {
  it("is shared by user name and its key is wrapped for the recipient", async () => {
    const page = await signedIn(owner);
    await shareFromTracks(page, sealed.title);
    await page.waitForText("Share encrypted");
    await page.waitForText("Nobody yet.");
    await page.fill("Username", "@dialogs_friend");
    await page.click("button", "Share");
    await page.waitForText("Invite sent to @dialogs_friend. It's added once they accept.");
    await page.waitForText("Invited, hasn't accepted yet");
    await page.screenshot("encrypted-shared");
    // Adding the person waits for a grant pass, so the wrapped key is there already.
    const grants = await backend.sql<{ recipient_user_id: string; granter_user_id: string }>(
      "select recipient_user_id, granter_user_id from public.track_key_grants where track_id = $1",
      [sealed.id],
    );
    expect(grants).toEqual([{ recipient_user_id: friend.id, granter_user_id: owner.id }]);
  });

  it("is accepted from the notifications menu and plays", async () => {
    const page = await signedIn(friend);
    await page.click("button", "Notifications");
    await page.waitForText("Accept");
    await page.screenshot("encrypted-notification");
    await page.click("button", "Accept");
    await page.waitForText("Added to your library ✓");
    await page.go("/tracks/");
    await page.waitForPath("/tracks");
    await page.waitForText(sealed.title);
    await clickInRow(page, sealed.title, "Play");
    const playing = await eventually(
      () =>
        app!.session.execute<{ id: string | null; paused: boolean; time: number }>(`${findPlayer}
          const p = findPlayer(); const a = p && p.audioRef.current;
          const current = p && p.currentIndex !== null ? p.queue[p.currentIndex] : null;
          return { id: current ? current.id : null, paused: a ? a.paused : true, time: a ? a.currentTime : 0 };`),
      (s) => s.id === sealed.id && !s.paused && s.time > 0.3,
      30_000,
    );
    expect(playing).toMatchObject({ id: sealed.id, paused: false });
    await page.screenshot("encrypted-playing");
  });

  it("gets an encrypted link that is changed, reset and deleted", async () => {
    const page = await signedIn(owner);
    await shareFromTracks(page, sealed.title);
    await page.waitForText("Create encrypted link");
    await page.click("button", "Create encrypted link");
    await page.waitForText("Reset link");
    const first = (await trackLink())!;
    expect(first).toMatchObject({ allow_download: true, access_code: null, expires_at: null });

    await page.click("button", "Allow downloads");
    await page.click("button", "Require PIN");
    await page.fill("PIN", "4821");
    // The expiry is the page's own menu: its button opens the choices, a press picks one.
    await page.onPage(`document.getElementById("share-expiry").click();`);
    await eventually(
      () => page.onPage<boolean>(`return Array.from(document.querySelectorAll('[role="option"]')).some((o) => o.textContent.startsWith("24 hours"));`),
      Boolean,
      10_000,
    );
    await page.onPage(
      `Array.from(document.querySelectorAll('[role="option"]')).find((o) => o.textContent.startsWith("24 hours"))
         .dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));`,
    );
    await page.waitForText("You have unsaved changes.");
    await page.click("button", "Save");
    await page.waitForText("Saved.");
    const changed = (await trackLink())!;
    expect(changed).toMatchObject({ token: first.token, allow_download: false, access_code: "4821" });
    const hours = (new Date(changed.expires_at!).getTime() - Date.now()) / 3_600_000;
    expect(hours).toBeGreaterThan(23);
    expect(hours).toBeLessThanOrEqual(24);
    await page.screenshot("encrypted-link-changed");

    await answerYes(page);
    await page.click("button", "Reset link");
    await page.waitForText("New link created. The old one no longer works.");
    const renewed = (await trackLink())!;
    expect(renewed.token).not.toBe(first.token);
    expect(await openLink(first.token, friend)).toBe(404);
    expect(await openLink(renewed.token, friend)).toBe(200);
    const shown = await eventually(
      () => page.onPage<string>(`return document.querySelector('input[aria-label="Encrypted link"]').value;`),
      (url) => url.endsWith(`/share/${encodeURIComponent(renewed.token)}`),
      10_000,
    );
    expect(shown).toBe(`${backend.siteOrigin}/share/${encodeURIComponent(renewed.token)}`);

    await answerYes(page);
    await page.click("button", "Delete link");
    await page.waitForText("Create encrypted link");
    expect(await trackLink()).toBeUndefined();
    expect(await openLink(renewed.token, friend)).toBe(404);
  });
});

describe("a plain track's share link", () => {
  it("is made under New link and revoked under Manage", async () => {
    const page = await signedIn(owner);
    await shareFromTracks(page, plain.title);
    await page.waitForText("Share track");
    await page.fill("Label (optional)", "For the band");
    await page.click("button", "30 days");
    await page.click("button", "Private link");
    await page.click("button", "Create link");
    await page.waitForText("Send invites");
    const [link] = await backend.sql<{ token: string; label: string; is_private: boolean; expires_at: Date }>(
      "select token, label, is_private, expires_at from public.shares where track_id = $1",
      [plain.id],
    );
    expect(link).toMatchObject({ label: "For the band", is_private: false });
    expect((new Date(link!.expires_at).getTime() - Date.now()) / 86_400_000).toBeGreaterThan(29);
    const url = await page.onPage<string>(`return document.querySelector('input[aria-label="Share link"]').value;`);
    expect(url).toBe(`${backend.siteOrigin}/share/${encodeURIComponent(link!.token)}`);
    expect(await openLink(link!.token, friend)).toBe(200);
    await page.screenshot("share-link-created");

    await page.click("button", "Manage");
    await page.waitForText("For the band");
    await page.waitForText(`${link!.token.slice(0, 12)}…`);
    await page.screenshot("share-link-manage");
    await page.click("button", "Revoke");
    await page.waitForText("No active share links for this track.");
    expect(await openLink(link!.token, friend)).toBe(404);
  });
});
