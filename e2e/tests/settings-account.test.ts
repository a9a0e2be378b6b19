// The account part of the settings page in the real program against the stand-in: display name and
// bio, a photo cropped in the crop dialog, and a new user name with its 30-day wait; the profile
// page shows them.
import { afterAll, beforeAll, expect, it, vi } from "vitest";
import { eventually } from "../lib/app";
import { settingsSession, type SettingsSession, type User } from "./settings-session";

vi.setConfig({ testTimeout: 120_000, hookTimeout: 180_000 });

let s: SettingsSession;
let user: User;

beforeAll(async () => {
  s = await settingsSession();
  user = await s.makeUser("mia");
  await s.signIn(user);
});
afterAll(async () => s?.stop());

const profile = async () =>
  (await s.backend.sql<Record<string, string | null>>("select username, display_name, bio, avatar_path, username_changed_at from public.profiles where id = $1", [user.id]))[0]!;

it("saves the display name and bio", async () => {
  await s.open("/settings/", "Account settings");
  await s.page.waitForText("Save profile");
  await s.fill("Display name", "Mia Mixes");
  await s.fill("Bio", "Late-night tapes, mostly synths.");
  await s.page.waitForText("32/200");
  await s.click("button", "Save profile");
  await s.page.waitForText("Profile saved.");
  expect(await profile()).toMatchObject({ display_name: "Mia Mixes", bio: "Late-night tapes, mostly synths." });
});

it("uploads a photo zoomed and moved in the crop dialog", async () => {
  // Three stripes, red, green and blue; zoomed twice and moved to the left edge, the square shows
  // only red, where the centred square would show mostly green.
  await s.act(`
    const canvas = document.createElement("canvas");
    canvas.width = 600; canvas.height = 300;
    const g = canvas.getContext("2d");
    ["#ff0000", "#00ff00", "#0000ff"].forEach((c, i) => { g.fillStyle = c; g.fillRect(i * 200, 0, 200, 300); });
    canvas.toBlob((blob) => {
      const picked = new DataTransfer();
      picked.items.add(new File([blob], "stripes.png", { type: "image/png" }));
      const input = document.querySelector('[data-testid="photo-file"]');
      input.files = picked.files;
      input.dispatchEvent(new Event("change", { bubbles: true }));
    }, "image/png");
    return true;`);
  await s.page.waitForText("Drag to reposition");
  await eventually(() => s.run<boolean>(`return !!document.querySelector('[data-testid="crop-window"] img[style*="width"]');`), Boolean, 10_000);
  await s.fill("Zoom", "2");
  await s.act(`
    const frame = document.querySelector('[data-testid="crop-window"]');
    const r = frame.getBoundingClientRect();
    const at = (type, dx) => frame.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 1, isPrimary: true, pointerType: "mouse", buttons: 1, clientX: r.left + 130 + dx, clientY: r.top + 130 }));
    at("pointerdown", 0); at("pointermove", 150); at("pointermove", 400); at("pointerup", 400);
    return true;`);
  await s.shoot("settings-crop");
  await s.click("button", "Use photo");
  const stored = await eventually(profile, (p) => p.avatar_path !== null, 15_000);
  expect(stored.avatar_path).toMatch(new RegExp(`^${user.id}/avatar-\\d+\\.jpg$`));
  await eventually(() => s.page.pageText(), (t) => !t.includes("Drag to reposition"));

  const photo = await fetch(`${s.backend.backendOrigin}/storage/v1/object/public/avatars/${stored.avatar_path}`);
  expect(photo.status).toBe(200);
  const pixels = await s.runAsync<{ w: number; h: number; samples: number[][] }>(
    `const bytes = Uint8Array.from(atob(args[0]), (c) => c.charCodeAt(0));
     const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/jpeg" }));
     const canvas = document.createElement("canvas");
     canvas.width = bitmap.width; canvas.height = bitmap.height;
     const g = canvas.getContext("2d");
     g.drawImage(bitmap, 0, 0);
     const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3));
     return { w: bitmap.width, h: bitmap.height, samples: [at(10, 250), at(250, 250), at(490, 250)] };`,
    Buffer.from(await photo.arrayBuffer()).toString("base64"),
  );
  expect([pixels.w, pixels.h]).toEqual([500, 500]);
  for (const [r, g, b] of pixels.samples) {
    expect(r, JSON.stringify(pixels.samples)).toBeGreaterThan(200);
    expect(g + b).toBeLessThan(80);
  }
});

it("changes the user name once, then waits 30 days", async () => {
  const next = `${user.username.slice(0, 14)}_new`;
  await s.act(`byText("button", "Change", card("Username")).click(); return true;`);
  await s.fill("New username", `${next}!`);
  await s.page.waitForText(`@${next} is available.`);
  await s.click("button", "Save username");
  await s.page.waitForText("Username updated.");
  await s.page.waitForText("Available in 30d");
  const after = await profile();
  expect(after.username).toBe(next);
  expect(Date.now() - Date.parse(after.username_changed_at!)).toBeLessThan(120_000);
  user.username = next;
  await s.page.waitForText(`@${next}`);
  await s.shoot("settings-account");
});

it("shows the new name, bio and photo on the profile page", async () => {
  await s.open("/profile/", "Mia Mixes");
  await s.page.waitForText("Late-night tapes, mostly synths.");
  await s.page.waitForText(`@${user.username}`);
  const photo = await eventually(
    () => s.run<string>(`const img = Array.from(document.querySelectorAll("main img")).find((i) => i.src.includes("/avatars/")); return img && img.complete && img.naturalWidth ? img.src : "";`),
    (src) => src !== "",
    15_000,
  );
  expect(photo).toContain((await profile()).avatar_path!);
  await s.shoot("profile");
});
