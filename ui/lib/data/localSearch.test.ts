import { expect, it, vi } from "vitest";

vi.mock("../cache", () => ({ lastKnown: async () => null }));
const { matches, searchIn } = await import("./localSearch");

it.each([
  ["harbor", ["Harbor Lights", "Mia"], true],
  ["HARBOR mia", ["Harbor Lights", "Mia"], true],
  ["café", ["Cafe Nights", null], true],
  ["cafe", ["Café Nights", null], true],
  ["harbor zed", ["Harbor Lights", "Mia"], false],
  ["   ", ["Harbor Lights"], false],
] as const)("%j in %j: %s", (query, texts, expected) => expect(matches(query, texts)).toBe(expected));

it("finds kept tracks by title, artist or album and playlists by name, and no profiles", () => {
  const track = (id: string, title: string, artist: string | null, album: string | null) =>
    ({ id, title, artist, album, duration: 1, format: "wav", cover_art_path: null, storage_path: `u/${id}.wav`, encryption_version: null, web_storage_path: null }) as never;
  const answer = searchIn("coast", [track("a", "Amber", "Mia", "Coast"), track("b", "Coastline", null, null), track("c", "Dune", null, null)], {
    own: [{ id: "p", name: "Coast trip" }],
    shared: [{ id: "q", name: "Other" }],
  } as never);
  expect(answer.tracks.map((t) => t.id)).toEqual(["a", "b"]);
  expect(answer.playlists).toEqual([{ id: "p", name: "Coast trip" }]);
  expect(answer.profiles).toEqual([]);
});
