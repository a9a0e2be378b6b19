import type { SupabaseClient } from "@supabase/supabase-js";
import { describe, expect, it } from "vitest";
import { heldRowsOf, loadOwnTracks, loadOwnTracksPaged, trackListColumns, type TrackListRow } from "./tracks";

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

describe("rows the page holds already", () => {
  const rowOf = (i: number): TrackListRow =>
    Object.fromEntries(trackListColumns.map((c) => [c, c === "id" ? `t${i}` : c === "year" ? 2000 + i : `${c} ${i}`])) as unknown as TrackListRow;
  const held = () => [0, 1, 2, 3].map(rowOf);
  const reordered = (row: TrackListRow) => Object.fromEntries(Object.entries(row).reverse()) as unknown as TrackListRow;
  const without = (row: TrackListRow, column: string) => Object.fromEntries(Object.entries(row).filter(([c]) => c !== column)) as unknown as TrackListRow;

  it.each<[string, (rows: TrackListRow[]) => TrackListRow[], (number | null)[]]>([
    ["the same rows", (rows) => rows, [0, 1, 2, 3]],
    ["a new track first, the rest out of step", (rows) => [rowOf(9), ...rows], [null, 0, 1, 2, 3]],
    ["one title changed", (rows) => rows.map((r, i) => (i === 1 ? { ...r, title: "new" } : r)), [0, null, 2, 3]],
    ["one value turned null", (rows) => rows.map((r, i) => (i === 2 ? { ...r, album: null } : r)), [0, 1, null, 3]],
    ["two swapped", (rows) => [rows[1]!, rows[0]!, rows[2]!, rows[3]!], [1, 0, 2, 3]],
    ["one removed", (rows) => [rows[0]!, rows[2]!, rows[3]!], [0, 2, 3]],
  ])("%s: the unchanged rows are the held ones", (_, change, expected) => {
    const list = held();
    const answer = change(held());
    const result = heldRowsOf(() => list)(answer);
    expect(result).toEqual(change(held()));
    expect(result.map((row) => list.indexOf(row)).map((i) => (i < 0 ? null : i))).toEqual(expected);
  });

  it.each<[string, (row: TrackListRow) => TrackListRow]>([
    ["columns in another order", reordered],
    ["a column missing, as an older copy keeps", (row) => without(row, "bpm")],
    ["a column more", (row) => ({ ...row, extra: 1 }) as TrackListRow],
  ])("a held row with %s is not taken", (_, unlike) => {
    const list = held().map(unlike);
    const result = heldRowsOf(() => list)(held());
    expect(result.filter((row) => list.includes(row))).toEqual([]);
    expect(result).toEqual(held());
  });

  it("answers the rows as read when nothing is held, and across pages when a list is", async () => {
    expect(heldRowsOf(() => null)(held())).toEqual(held());
    const tracks = tracksOf(10, 1).map((t, i) => ({ ...rowOf(i), ...t }));
    const known = await loadOwnTracks(listClient(tracks).client, "u1");
    const paged = await loadOwnTracksPaged(listClient(tracks).client, "u1", 4, () => known);
    expect(paged).toHaveLength(10);
    paged.forEach((row, i) => expect(row).toBe(known[i]));
  });
});
