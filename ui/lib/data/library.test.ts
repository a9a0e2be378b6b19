import { describe, expect, it } from "vitest";
import type { SupabaseClient, User } from "@supabase/supabase-js";
import { firstTracksCount, loadHome, loadLibrary, loadTrack } from "./library";

// A query builder that records each step per table and answers what the test set.
function recordingClient(answers: Record<string, { data: unknown; error: { message: string } | null; count?: number }>) {
  const steps: Record<string, string[]> = {};
  const client = {
    from(table: string) {
      if (steps[table]?.length) steps[table]!.push("then");
      steps[table] ??= [];
      const answer = answers[table] ?? { data: null, error: null };
      const chain: Record<string, unknown> = {
        then: (resolve: (v: unknown) => void, reject: (e: unknown) => void) => Promise.resolve(answer).then(resolve, reject),
      };
      for (const step of ["select", "eq", "in", "order", "limit", "maybeSingle"]) {
        chain[step] = (...args: unknown[]) => {
          steps[table]!.push(`${step}(${args.map((a) => JSON.stringify(a)).join(", ")})`);
          return chain;
        };
      }
      return chain;
    },
  };
  return { client: client as unknown as SupabaseClient, steps };
}

const user = { id: "me" } as User;
const none = { data: [], error: null };

describe("library loaders", () => {
  it("ask for the signed-in user's own rows", async () => {
    const { client, steps } = recordingClient({ tracks: none, playlists: none, profiles: { data: null, error: null } });
    await loadLibrary(client, user);
    expect(steps.tracks).toContain('eq("user_id", "me")');
    await loadHome(client, user);
    expect(steps.tracks).toEqual(expect.arrayContaining(['eq("user_id", "me")', "limit(8)"]));
    expect(steps.playlists).toEqual(expect.arrayContaining(['eq("user_id", "me")', "limit(8)"]));
    expect(steps.profiles).toContain('eq("id", "me")');
    await loadTrack(client, user, "t1");
    expect(steps.tracks).toEqual(expect.arrayContaining(['eq("id", "t1")', 'eq("user_id", "me")']));
  });

  it("fail on a failed read instead of answering an empty library", async () => {
    const failed = { data: null, error: { message: "JWT expired" } };
    const { client } = recordingClient({ tracks: failed, playlists: none, profiles: { data: null, error: null } });
    await expect(loadLibrary(client, user)).rejects.toThrow("JWT expired");
    await expect(loadHome(client, user)).rejects.toThrow("JWT expired");
    await expect(loadTrack(client, user, "t1")).rejects.toThrow("JWT expired");
  });

  it.each([
    ["longer than the first rows", 250, true],
    ["that fits in the first rows", 40, false],
  ])("show a library %s first and then whole, or at once", async (_, total, early) => {
    const rows = Array.from({ length: Math.min(total, firstTracksCount) }, (_, i) => ({ id: `t${i}` }));
    const { client, steps } = recordingClient({ tracks: { data: rows, error: null, count: total } });
    const shown: unknown[] = [];
    expect(await loadLibrary(client, user, (first) => shown.push(first))).toEqual(rows);
    expect(shown).toEqual(early ? [{ tracks: rows, total }] : []);
    const firstRead = [`limit(${firstTracksCount})`];
    expect(steps.tracks!.filter((s) => s.startsWith("limit") || s === "then")).toEqual(early ? [...firstRead, "then"] : firstRead);
    expect(steps.tracks!.filter((s) => s.startsWith("select"))[0]).toContain('{"count":"exact"}');
  });

  it("greet without a name when only the profile cannot be read", async () => {
    const { client } = recordingClient({ tracks: none, playlists: none, profiles: { data: null, error: { message: "down" } } });
    expect(await loadHome(client, user)).toEqual({ profile: null, tracks: [], playlists: [] });
  });
});
