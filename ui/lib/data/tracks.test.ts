import type { SupabaseClient } from "@supabase/supabase-js";
import { expect, it } from "vitest";
import { loadOwnTracks, loadOwnTracksPaged, trackListColumns } from "./tracks";

// Records the read as the client would build it and answers `answer` when awaited.
function client(answer: { data: unknown; error: { message: string } | null }) {
  const asked: unknown[][] = [];
  const query = {
    select: (...a: unknown[]) => (asked.push(["select", ...a]), query),
    eq: (...a: unknown[]) => (asked.push(["eq", ...a]), query),
    order: (...a: unknown[]) => (asked.push(["order", ...a]), query),
    limit: (...a: unknown[]) => (asked.push(["limit", ...a]), query),
    then: (resolve: (v: unknown) => void) => resolve(answer),
  };
  const from = (table: string) => (asked.push(["from", table]), query);
  return { client: { from } as unknown as SupabaseClient, asked };
}

it.each([
  ["rows", { data: [{ id: "t1" }], error: null }, [{ id: "t1" }]],
  ["no data", { data: null, error: null }, []],
  ["a failure", { data: null, error: { message: "offline" } }, "offline"],
])("the own tracks with %s", async (_, answer, expected) => {
  const { client: c, asked } = client(answer);
  const loaded = loadOwnTracks(c, "u1", { limit: 8 });
  if (typeof expected === "string") await expect(loaded).rejects.toThrow(expected);
  else expect(await loaded).toEqual(expected);
  expect(asked).toEqual([
    ["from", "tracks"],
    ["select", trackListColumns.join(", ")],
    ["eq", "user_id", "u1"],
    ["order", "created_at", { ascending: false }],
    ["limit", 8],
  ]);
});

// A backend of one user's tracks that answers reads as the client builds them: an upper bound on
// the time, newest first with ties by id, and a limit. Counts the reads.
function listClient(tracks: { id: string; created_at: string }[]) {
  let reads = 0;
  const from = () => {
    let until: string | null = null;
    let limit = Infinity;
    const query = {
      select: () => query,
      eq: () => query,
      order: () => query,
      lte: (_: string, at: string) => ((until = at), query),
      limit: (n: number) => ((limit = n), query),
      then: (resolve: (v: unknown) => void) => {
        reads++;
        const rows = tracks
          .filter((t) => until === null || t.created_at <= until)
          .sort((a, b) => (a.created_at === b.created_at ? (a.id < b.id ? 1 : -1) : a.created_at < b.created_at ? 1 : -1))
          .slice(0, limit);
        resolve({ data: rows, error: null });
      },
    };
    return query;
  };
  return { client: { from } as unknown as SupabaseClient, reads: () => reads };
}

const at = (minute: number) => `2026-01-01T00:${String(minute).padStart(2, "0")}:00+00:00`;
// `count` tracks, `perMinute` of them at each time, newest first as "t0", "t1", ...
const tracksOf = (count: number, perMinute: number) =>
  Array.from({ length: count }, (_, i) => ({
    id: `t${String(i).padStart(3, "0")}`,
    created_at: at(59 - Math.floor(i / perMinute)),
    artist: i % 3 === 0 ? null : `Artist ${i % 2}`,
    album: `Album ${i % 2}`,
  }));

it.each([
  ["no tracks", 0, 1, 1],
  ["fewer than a page", 3, 1, 1],
  ["a page's worth exactly", 4, 1, 2],
  ["pages of distinct times", 10, 1, 4],
  ["times shared across a page's end", 10, 3, 4],
  ["a time shared by more tracks than a page holds", 10, 6, 3],
])("the own tracks in pages of 4 with %s: each once, in order", async (_, count, perMinute, reads) => {
  const tracks = tracksOf(count, perMinute);
  const expected = listClient(tracks);
  const whole = await loadOwnTracks(expected.client, "u1");
  const { client, reads: made } = listClient(tracks);
  expect(await loadOwnTracksPaged(client, "u1", 4)).toEqual(whole);
  expect(whole).toHaveLength(count);
  expect(made()).toBe(reads);
});
