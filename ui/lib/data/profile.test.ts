import type { SupabaseClient, User } from "@supabase/supabase-js";
import { expect, it, vi } from "vitest";

const site = vi.hoisted(() => ({ getProfile: vi.fn(), getProfileStats: vi.fn() }));
vi.mock("@/lib/site", () => ({ site, isSiteError: () => false }));

const { loadOwnProfile } = await import("./profile");

// Every table read answers `rows[table]`, whatever it asked for.
function client(rows: Record<string, unknown>) {
  const query = (table: string) => {
    const q = {
      select: () => q,
      eq: () => q,
      limit: () => q,
      maybeSingle: () => Promise.resolve({ data: rows[table] ?? null, error: null }),
    };
    return q;
  };
  return { from: query } as unknown as SupabaseClient;
}

const user = { id: "u1" } as User;
const siteProfile = { username: "mia", display_name: "Mia", avatar_path: null, created_at: "2026-01-02T00:00:00Z" };

it.each([
  ["the own row's bio when the site's profile has none", siteProfile, "Late-night tapes", "Late-night tapes"],
  ["the site's bio when it has one", { ...siteProfile, bio: "From the site" }, "From the row", "From the site"],
  ["no bio when neither has one", siteProfile, null, null],
])("reads %s", async (_, profile, rowBio, expected) => {
  site.getProfile.mockResolvedValue({ profile, stats: { track_count: 0, playlist_count: 0, play_count: 0 } });
  site.getProfileStats.mockResolvedValue(null);
  const record = await loadOwnProfile(client({ profiles: { featured_track_id: null, bio: rowBio } }), user);
  expect(record.profile).toEqual({ ...siteProfile, bio: expected });
});

it("keeps no profile when the site's read failed", async () => {
  site.getProfile.mockRejectedValue(new Error("offline"));
  site.getProfileStats.mockResolvedValue(null);
  const record = await loadOwnProfile(client({ profiles: { featured_track_id: null, bio: "Late-night tapes" } }), user);
  expect(record.profile).toBeNull();
});
