import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { navigation } from "@/testing/fakeRouter";
import { fakeSite } from "@/testing/fakeSite";
import { clearCache } from "@/lib/cache";
import type { PlaylistPage } from "@/lib/data/playlists";

vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("@/lib/data/playlists", async () => (await import("@/testing/fakeLoaders")).fakeLoaderModule("@/lib/data/playlists"));
const { loaders } = await import("@/testing/fakeLoaders");
const { loadPlaylistPage, loadDescription } = await import("@/lib/data/playlists");
const { toItem } = await vi.importActual<typeof import("@/lib/data/playlists")>("@/lib/data/playlists");
const { PlayerProvider } = await import("@/components/player/PlayerProvider");
const { default: Page } = await import("./page");

document.elementFromPoint ??= () => null;

const playlist = { id: "p1", name: "Road", created_at: "2026-02-01T00:00:00Z", cover_art_path: null, user_id: "user-1" };
const row = (n: number, track = `t${n}`, owner: string | null = "user-1") =>
  toItem({ playlist_track_id: `pt${n}`, sort_position: n, track_id: track, track_user_id: owner, title: `Song ${n}`, artist: null, album: null, duration: 65, format: "MPEG", bitrate: 320, file_size: 2_000_000, storage_path: `u/${track}.mp3`, cover_art_path: null }, playlist);
const pageOf = (extra: Partial<PlaylistPage> = {}): PlaylistPage => ({
  playlist, items: [row(0), row(1), row(2), row(3)], isOwner: true, canEdit: true, owner: null, userId: "user-1", ...extra,
});

const handlers: (() => void)[] = [];
const channel = { on: vi.fn((_k: string, _o: unknown, cb: () => void) => (handlers.push(cb), channel)), subscribe: vi.fn(() => channel) };
Object.assign(backend.client, { channel: vi.fn(() => channel), removeChannel: vi.fn(async () => "ok") });

function show(page: PlaylistPage | null = pageOf()) {
  loaders.answer(loadPlaylistPage, page);
  loaders.answer(loadDescription, "Late\nnight");
  navigation.at("/playlist/", "id=p1");
  return render(<PlayerProvider><Page /></PlayerProvider>);
}
const titles = () => within(screen.getByRole("list", { name: "Playlist" })).getAllByRole("listitem").map((li) => li.textContent?.match(/Song \d/)?.[0]);
const menuOf = async (title: string) => {
  fireEvent.contextMenu(await screen.findByText(title));
  return screen.getByRole("menu", { name: title });
};

beforeEach(() => {
  loaders.reset();
  backend.reset();
  backend.signIn();
  clearCache();
  navigation.reset();
  handlers.length = 0;
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the playlist page", () => {
  it("tells a missing playlist apart from one still loading", async () => {
    show(null);
    expect(await screen.findByText("This playlist doesn't exist or you don't have access.")).toBeTruthy();
  });

  it.each([
    ["the owner", pageOf(), ["Play all", "Add tracks", "Share link", "Rename"], true],
    ["an editor", pageOf({ isOwner: false, canEdit: true }), ["Play all", "Add tracks"], true],
    ["another role", pageOf({ isOwner: false, canEdit: false }), ["Play all"], false],
  ] as const)("offers %s its controls", async (_, page, buttons, drags) => {
    show(page);
    await screen.findByText("Song 0");
    for (const name of ["Add tracks", "Share link", "Rename"]) expect(Boolean(screen.queryByRole("button", { name }))).toBe((buttons as readonly string[]).includes(name));
    expect(screen.getByRole("button", { name: "Play all" })).toBeTruthy();
    expect(screen.getAllByRole("listitem")[0]!.getAttribute("draggable")).toBe(String(drags));
    expect(Boolean(screen.queryByText(/Drag to reorder/))).toBe(drags);
    expect(await screen.findByText(/Late/)).toBeTruthy();
  });

  it("moves a dragged row, sends its final index, and the selection follows", async () => {
    const site = fakeSite({ "PATCH /api/playlists/p1/tracks/t0": { json: {} } });
    show();
    const rows = () => screen.getAllByRole("listitem");
    await screen.findByText("Song 0");
    fireEvent.click(rows()[2]!);
    const data = { setData: vi.fn(), effectAllowed: "", dropEffect: "" };
    fireEvent.dragStart(rows()[0]!, { dataTransfer: data });
    fireEvent.dragOver(rows()[3]!, { dataTransfer: data });
    fireEvent.drop(rows()[3]!, { dataTransfer: data });
    expect(titles()).toEqual(["Song 1", "Song 2", "Song 3", "Song 0"]);
    expect(rows()[1]!.hasAttribute("data-selected")).toBe(true);
    await waitFor(() => expect(site.calls).toEqual([{ method: "PATCH", url: "/api/playlists/p1/tracks/t0", body: { newIndex: 3 } }]));
    fireEvent.dragStart(rows()[1]!, { dataTransfer: data });
    fireEvent.drop(rows()[1]!, { dataTransfer: data });
    expect(site.calls).toHaveLength(1);
  });

  it("removes every row of a track only once the site agreed, and shows a refusal", async () => {
    fakeSite({
      "DELETE /api/playlists/p1/tracks/t0": { json: {} },
      "DELETE /api/playlists/p1/tracks/t2": { status: 403, json: { error: "Only editors can remove tracks" } },
    });
    show(pageOf({ items: [row(0), row(1), row(2), row(3, "t0")] }));
    fireEvent.mouseDown(within(await menuOf("Song 2")).getByRole("menuitem", { name: "Remove from playlist" }));
    expect(await screen.findByText("Only editors can remove tracks")).toBeTruthy();
    expect(titles()).toEqual(["Song 0", "Song 1", "Song 2", "Song 3"]);
    fireEvent.mouseDown(within(await menuOf("Song 0")).getByRole("menuitem", { name: "Remove from playlist" }));
    await waitFor(() => expect(titles()).toEqual(["Song 1", "Song 2"]));
  });

  it("renames with the trimmed name on success and keeps the name when refused", async () => {
    fakeSite({ "PATCH /api/playlists/p1": (body) => new Response(JSON.stringify((body as { name: string }).name === "Bad" ? { error: "Name taken" } : {}), { status: (body as { name: string }).name === "Bad" ? 409 : 200 }) });
    show();
    fireEvent.click(await screen.findByRole("button", { name: "Rename" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Rename" }), { target: { value: "Bad" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("Name taken")).toBeTruthy();
    fireEvent.change(screen.getByRole("textbox", { name: "Rename" }), { target: { value: "  Night  " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByRole("heading", { name: "Night" })).toBeTruthy();
  });

  it("reloads once for a burst of realtime changes", async () => {
    show();
    await screen.findByText("Song 0");
    expect(backend.client).toHaveProperty("channel");
    expect((backend.client as unknown as { channel: ReturnType<typeof vi.fn> }).channel).toHaveBeenCalledWith("playlist:p1");
    const before = vi.mocked(loadPlaylistPage).mock.calls.length;
    loaders.answer(loadPlaylistPage, pageOf({ items: [row(3), row(2), row(1), row(0)] }));
    act(() => {
      for (let i = 0; i < 8; i++) handlers[i % 2]!();
    });
    await waitFor(() => expect(titles()).toEqual(["Song 3", "Song 2", "Song 1", "Song 0"]));
    expect(vi.mocked(loadPlaylistPage).mock.calls.length - before).toBe(1);
  });
});
