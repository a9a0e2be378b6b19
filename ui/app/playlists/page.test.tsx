import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { navigation } from "@/testing/fakeRouter";
import { fakeSite } from "@/testing/fakeSite";
import { clearCache } from "@/lib/cache";
import type { OwnPlaylistCard, PlaylistsData } from "@/lib/data/playlists";
import { answerQuestions } from "@/testing/questions";

vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("@/lib/data/playlists", async () => (await import("@/testing/fakeLoaders")).fakeLoaderModule("@/lib/data/playlists"));
const { loaders } = await import("@/testing/fakeLoaders");
const { loadPlaylists } = await import("@/lib/data/playlists");
const { forgetMemories } = await import("./memory");
const { default: PlaylistsPage } = await import("./page");
const { PlayerProvider } = await import("@/components/player/PlayerProvider");

const own = (id: string, extra: Partial<OwnPlaylistCard> = {}): OwnPlaylistCard => ({
  id, name: `List ${id}`, created_at: "2026-01-01T00:00:00Z", cover_art_path: null, is_public: true, show_on_profile: false, track_count: 1, ...extra,
});

function show(data: PlaylistsData) {
  loaders.answer(loadPlaylists, data);
  navigation.at("/playlists/");
  return render(<PlayerProvider><PlaylistsPage /></PlayerProvider>);
}

document.elementFromPoint ??= () => null;

const menuOf = async (name: string) => {
  fireEvent.contextMenu(await screen.findByText(name));
  return screen.getByRole("menu", { name });
};

beforeEach(() => {
  loaders.reset();
  backend.reset();
  backend.signIn();
  clearCache();
  forgetMemories();
  navigation.reset();
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the playlists page", () => {
  it("shows one empty text when there are no playlists at all", async () => {
    show({ own: [], shared: [] });
    expect(await screen.findByText("No playlists yet")).toBeTruthy();
    expect(screen.queryByText("Shared with you")).toBeNull();
  });

  it("lists own cards, then the shared ones with their owner and counts", async () => {
    show({
      own: [own("a", { track_count: 1 }), own("b", { track_count: 0 })],
      shared: [
        { id: "s", name: "Theirs", created_at: "2026-01-01T00:00:00Z", cover_art_path: null, track_count: 2, owner_username: "ann" },
        { id: "t", name: "Anon", created_at: "2026-01-01T00:00:00Z", cover_art_path: null, track_count: 1, owner_username: null },
      ],
    });
    const mine = await screen.findByRole("list", { name: "Playlists" });
    expect(within(mine).getAllByRole("listitem").map((c) => c.textContent)).toEqual(["List a1 track", "List b0 tracks"]);
    const theirs = screen.getByRole("list", { name: "Shared with you" });
    expect(within(theirs).getByText(/Shared by @ann/).textContent).toContain("2 tracks");
    expect(within(theirs).getByText(/Shared$/)).toBeTruthy();
  });

  it("toggles the profile at once, clears the others when told, and restores on failure", async () => {
    const site = fakeSite({ "POST /api/playlists/a/show-on-profile": { json: { others_cleared: true } }, "POST /api/playlists/c/show-on-profile": { status: 500 } });
    show({ own: [own("a"), own("b", { show_on_profile: true }), own("c")], shared: [] });
    fireEvent.mouseDown(within(await menuOf("List a")).getByRole("menuitem", { name: "Display on profile" }));
    await waitFor(() => expect(site.posted("/api/playlists/a/show-on-profile")).toEqual([{ show_on_profile: true }]));
    expect(within(await menuOf("List b")).queryByRole("menuitem", { name: "Display on profile" })).toBeTruthy();
    expect(within(await menuOf("List a")).queryByRole("menuitem", { name: "Remove from profile" })).toBeTruthy();
    fireEvent.mouseDown(within(await menuOf("List c")).getByRole("menuitem", { name: "Display on profile" }));
    await waitFor(() => expect(site.calls.filter((c) => c.url.includes("/c/")).length).toBe(1));
    await waitFor(async () => expect(within(await menuOf("List c")).queryByRole("menuitem", { name: "Display on profile" })).toBeTruthy());
  });

  it("deletes only once confirmed and answered, and keeps the card hidden from an older cached list", async () => {
    const site = fakeSite({ "DELETE /api/playlists/b": { status: 403, json: { error: "Not allowed" } }, "DELETE /api/playlists/a": { json: {} } });
    const questions = answerQuestions(true);
    const view = show({ own: [own("a"), own("b")], shared: [] });
    fireEvent.mouseDown(within(await menuOf("List b")).getByRole("menuitem", { name: "Delete" }));
    await waitFor(() => expect(questions.told).toEqual(["Not allowed"]));
    expect(questions.asked).toEqual(['Delete playlist "List b"? This cannot be undone.']);
    expect(screen.getByText("List b")).toBeTruthy();
    fireEvent.mouseDown(within(await menuOf("List a")).getByRole("menuitem", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByText("List a")).toBeNull());
    expect(navigation.router.refresh).toHaveBeenCalled();
    view.unmount();
    clearCache();
    show({ own: [own("a"), own("b")], shared: [] });
    expect(await screen.findByText("List b")).toBeTruthy();
    expect(screen.queryByText("List a")).toBeNull();
    expect(site.calls.map((c) => `${c.method} ${c.url}`)).toEqual(["DELETE /api/playlists/b", "DELETE /api/playlists/a"]);
  });
});
