// Sharing between two users in the real program against the stand-in: a private link opened by
// another user, the request approved by the owner from the notifications menu, the item saved, and
// the owner's list of links. Needs the stand-in's site endpoints for shares and notifications; on a
// stand-in without them the flows are skipped.
import { randomUUID } from "node:crypto";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { RunningApp } from "../lib/app";
import { startStandin } from "../../dev/backend/src/standin";
import { wavTone } from "../lib/tone";
import { createUser, launchSignedIn, putTrackFile, standinPorts } from "../lib/pages";

let backend: Awaited<ReturnType<typeof startStandin>>;
let siteHasSharing = false;
let app: RunningApp | undefined;

beforeAll(async () => {
  backend = await startStandin({ ...standinPorts, testEndpoints: true });
  siteHasSharing = (await fetch(`${backend.siteOrigin}/api/notifications`)).status !== 404;
});
afterEach(async () => {
  await app?.stop();
  app = undefined;
});
afterAll(async () => {
  await backend?.stop();
});

describe("sharing between two users", () => {
  let owner: Awaited<ReturnType<typeof createUser>>;
  let guest: Awaited<ReturnType<typeof createUser>>;
  let token: string;
  const trackId = randomUUID();

  beforeAll(async () => {
    if (!siteHasSharing) return;
    owner = await createUser(backend, "share.owner@example.org", "share_owner", "Tr4ck-Vault");
    guest = await createUser(backend, "share.guest@example.org", "share_guest", "Tr4ck-Vault");
    // The file is stored too: saving the approved track copies it into the guest's library.
    const tone = wavTone(2);
    await putTrackFile(backend, owner, `${owner.id}/${trackId}.wav`, tone);
    await backend.sql(
      `insert into public.tracks (id, user_id, title, artist, format, file_size, storage_path, original_filename)
       values ($1, $2, 'Night Drive', 'Share Owner', 'wav', $3, $4, 'night-drive.wav')`,
      [trackId, owner.id, tone.length, `${owner.id}/${trackId}.wav`],
    );
    const created = await fetch(`${backend.siteOrigin}/api/shares`, {
      method: "POST",
      headers: { "content-type": "application/json", authorization: `Bearer ${owner.token}` },
      body: JSON.stringify({
        track_id: trackId, expires_in: "7d", access_code: null, label: "For the guest", whitelist: null,
        username_whitelist: null, allow_download: true, is_private: true, allow_feedback: false,
      }),
    });
    expect(created.status).toBe(200);
    token = ((await created.json()) as { token: string }).token;
  });

  beforeEach((ctx) => {
    if (!siteHasSharing) ctx.skip();
  });

  async function signedIn(user: typeof owner) {
    const started = await launchSignedIn(user);
    app = started.app;
    return started.page;
  }

  it("the guest asks for access to a private link", async () => {
    const page = await signedIn(guest);
    await page.go(`/open/?share=${encodeURIComponent(token)}`);
    await page.waitForText("Night Drive");
    await page.waitForText("Private link");
    await page.screenshot("open-private-link");
    await page.click("button", "Request access");
    await page.waitForText("Request sent — waiting for approval");
    await page.screenshot("open-requested");
  });

  it("the owner approves it from the notifications menu", async () => {
    const page = await signedIn(owner);
    await page.click("button", "Notifications");
    await page.waitForText("Approve");
    await page.screenshot("notifications-request");
    await page.click("button", "Approve");
    // The request leaves the list and stays away once the site has recorded the approval.
    await new Promise((r) => setTimeout(r, 1500));
    expect(await page.text()).not.toContain("Approve");
  });

  it("the guest saves the approved item", async () => {
    const page = await signedIn(guest);
    await page.go(`/open/?share=${encodeURIComponent(token)}`);
    await page.waitForText("Night Drive");
    await page.click("button", "Save to library");
    await page.waitForText("Added to your library");
    await page.screenshot("open-saved");
    const copies = await backend.sql<{ storage_path: string }>("select storage_path from public.tracks where user_id = $1 and source_track_id = $2", [guest.id, trackId]);
    expect(copies).toHaveLength(1);
    expect(copies[0]!.storage_path.startsWith(`${guest.id}/`)).toBe(true);
    await page.click("button", "Go to library");
    await page.waitForPath("/tracks");
    await page.waitForText("Night Drive");
  });

  it("the owner sees the link on the shares page and revokes it", async () => {
    const page = await signedIn(owner);
    await page.go("/shares/");
    await page.waitForText("For the guest");
    await page.screenshot("shares-page");
    await page.click("button", "Revoke link");
    await page.waitForText("No share links yet.");
  });
});
