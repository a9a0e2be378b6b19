import { describe, expect, it } from "vitest";
import type { OwnPlaylistCard, SharedPlaylistCard } from "@/lib/data/playlists";
import { memoryOf, mergeLoaded, rememberChange, rememberCreated, rememberRemoved } from "./memory";
import { menuEntries } from "./rules";

const own = (id: string, extra: Partial<OwnPlaylistCard> = {}): OwnPlaylistCard => ({
  id, name: id, created_at: "2026-01-01T00:00:00Z", cover_art_path: null, is_public: false, show_on_profile: false, track_count: 2, ...extra,
});
const shared = (id: string): SharedPlaylistCard => ({ id, name: id, created_at: "2026-01-01T00:00:00Z", cover_art_path: null, track_count: 1, owner_username: "ann" });
const ids = (cards: { id: string }[]) => cards.map((c) => c.id);

describe("the page-load memory of playlists", () => {
  it("keeps a created playlist first until a loaded own list holds it, and never among the shared", () => {
    const memory = memoryOf("merge-created");
    rememberCreated(memory, own("new", { track_count: 0 }));
    const first = mergeLoaded(memory, { own: [own("a")], shared: [shared("s")] });
    expect(ids(first.own)).toEqual(["new", "a"]);
    expect(ids(first.shared)).toEqual(["s"]);
    const loaded = mergeLoaded(memory, { own: [own("new", { track_count: 3 }), own("a")], shared: [] });
    expect(loaded.own.map((c) => [c.id, c.track_count])).toEqual([["new", 3], ["a", 2]]);
    expect(memory.created.size).toBe(0);
  });

  it("hides removed playlists from older cached lists and lays saved changes over loaded cards", () => {
    const memory = memoryOf("merge-removed");
    rememberRemoved(memory, "gone");
    rememberChange(memory, "a", { name: "Renamed" });
    rememberChange(memory, "a", { cover_art_path: "u/a.jpg" });
    const merged = mergeLoaded(memory, { own: [own("gone"), own("a")], shared: [shared("gone"), shared("s")] });
    expect(ids(merged.own)).toEqual(["a"]);
    expect(ids(merged.shared)).toEqual(["s"]);
    expect(merged.own[0]).toMatchObject({ name: "Renamed", cover_art_path: "u/a.jpg", track_count: 2 });
  });

  it("belongs to the signed-in user: another user on the same window sees none of it", () => {
    const first = memoryOf("user-a");
    rememberCreated(first, own("mine"));
    rememberRemoved(first, "x");
    rememberChange(first, "y", { name: "Secret" });
    const other = mergeLoaded(memoryOf("user-b"), { own: [own("x"), own("y")], shared: [] });
    expect(other.own.map((c) => [c.id, c.name])).toEqual([["x", "x"], ["y", "y"]]);
  });
});

describe("the playlist card menu", () => {
  const labels = (card: Parameters<typeof menuEntries>[0]) => menuEntries(card).map((e) => (e.apart ? `| ${e.label}` : e.label));
  it.each([
    ["a private own playlist", { kind: "own", is_public: false, show_on_profile: false }, ["Play", "Edit playlist", "Add tracks", "Share link", "Make available offline", "| Delete"]],
    ["a public own playlist", { kind: "own", is_public: true, show_on_profile: false }, ["Play", "Edit playlist", "Add tracks", "Share link", "Display on profile", "Make available offline", "| Delete"]],
    ["a public own playlist on the profile", { kind: "own", is_public: true, show_on_profile: true }, ["Play", "Edit playlist", "Add tracks", "Share link", "Remove from profile", "Make available offline", "| Delete"]],
    ["a shared playlist", { kind: "shared" }, ["Play", "Playlist info", "Make available offline", "| Remove from library"]],
  ] as const)("%s", (_, card, expected) => {
    expect(labels(card)).toEqual(expected);
  });
});
