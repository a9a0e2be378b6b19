import type { SupabaseClient } from "@supabase/supabase-js";
import { expect, it } from "vitest";
import { loadOwnTracks, trackListColumns } from "./tracks";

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
