import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { answer, fakeSite } from "@/testing/fakeSite";
import { answerQuestions } from "@/testing/questions";

vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
const player = { queue: [] as { id: string }[], currentIndex: null, isPlaying: false, playTracks: vi.fn(), playNext: vi.fn(), showNotice: vi.fn() };
vi.mock("@/components/player/PlayerProvider", () => ({ usePlayer: () => player }));
const shares = vi.hoisted(() => ({
  getSharedWithMe: vi.fn(),
  getPendingTrackShares: vi.fn(),
  respondToTrackShare: vi.fn(),
  deleteTrackShare: vi.fn(),
}));
vi.mock("@/lib/sharing/trackLinks", () => shares);

const { default: AddToPlaylistPopover } = await import("./AddToPlaylistPopover");
const { default: SharedWithYouSection } = await import("./SharedWithYouSection");

beforeEach(() => vi.clearAllMocks());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the add-to-playlist popover", () => {
  it.each([
    ["added", 200],
    ["already there (409)", 409],
  ])("counts %s as added and closes 800 ms later", async (_, status) => {
    const site = fakeSite({
      "GET /api/playlists": { json: { playlists: [{ id: "p1", name: "Gym" }] } },
      "POST /api/playlists/p1/tracks": () => answer(status, status === 409 ? { error: "Already in playlist" } : {}),
    });
    const closed = vi.fn();
    render(<AddToPlaylistPopover trackId="t1" trackTitle="Song" sourcePlaylistId="src" onClose={closed} />);
    fireEvent.click(await screen.findByText("Gym"));
    await waitFor(() => expect(screen.getByText("Gym").closest("button")!.disabled).toBe(true));
    expect(site.posted("/api/playlists/p1/tracks")).toEqual([{ track_id: "t1", source_playlist_id: "src" }]);
    expect(closed).not.toHaveBeenCalled();
    await waitFor(() => expect(closed).toHaveBeenCalledTimes(1), { timeout: 1500 });
  });

  it("leaves a refused add silent and open", async () => {
    fakeSite({ "GET /api/playlists": { json: { playlists: [{ id: "p1", name: "Gym" }] } }, "POST /api/playlists/p1/tracks": { status: 500, json: { error: "no" } } });
    const closed = vi.fn();
    render(<AddToPlaylistPopover trackId="t1" trackTitle="" onClose={closed} />);
    expect(screen.getByText("Untitled")).toBeTruthy();
    fireEvent.click(await screen.findByText("Gym"));
    await waitFor(() => expect(screen.getByText("Gym").closest("button")!.disabled).toBe(false));
    await act(() => new Promise((r) => setTimeout(r, 900)));
    expect(closed).not.toHaveBeenCalled();
  });

  it("creates a playlist with the trimmed name at the top, then adds the track to it", async () => {
    const site = fakeSite({
      "GET /api/playlists": { json: { playlists: [{ id: "p1", name: "Gym" }] } },
      "POST /api/playlists": (body) => answer(200, { playlist: { id: "p9", name: (body as { name: string }).name, created_at: "x" } }),
      "POST /api/playlists/p9/tracks": { json: {} },
    });
    render(<AddToPlaylistPopover trackId="t1" trackTitle="Song" onClose={() => {}} />);
    await screen.findByText("Gym");
    fireEvent.click(screen.getByRole("button", { name: "New playlist" }));
    fireEvent.change(screen.getByLabelText("New playlist name"), { target: { value: "  Night  " } });
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await waitFor(() => expect(site.posted("/api/playlists/p9/tracks")).toEqual([{ track_id: "t1" }]));
    expect(site.calls.filter((c) => c.method === "POST" && c.url === "/api/playlists").map((c) => c.body)).toEqual([{ name: "Night" }]);
    const names = screen.getAllByRole("button").map((b) => b.textContent);
    expect(names.indexOf("Night")).toBeLessThan(names.indexOf("Gym"));
  });

  it("says so when the playlists cannot be read instead of loading forever", async () => {
    fakeSite({ "GET /api/playlists": () => Promise.reject(new TypeError("Load failed")) });
    render(<AddToPlaylistPopover trackId="t1" trackTitle="Song" onClose={() => {}} />);
    expect(await screen.findByText("Couldn't load your playlists. Check your connection and try again.")).toBeTruthy();
    expect(screen.queryByText("Loading…")).toBeNull();
  });
});

const sharedTrack = (id: string, owner: { owner_username: string | null; owner_display_name: string | null }) => ({
  share_id: `s-${id}`, shared_at: "2026-02-01T00:00:00Z", ...owner,
  track: { id, title: `Track ${id}`, artist: "Ann", album: null, storage_path: `o/${id}.velm`, format: "MP3", duration: 0, cover_art_path: null, encryption_version: 1, web_storage_path: null },
});

describe("the shared-with-you section", () => {
  it("leaves no trace when nothing is shared or pending", async () => {
    shares.getSharedWithMe.mockResolvedValue([]);
    shares.getPendingTrackShares.mockResolvedValue([]);
    const { container } = render(<SharedWithYouSection />);
    await waitFor(() => expect(shares.getPendingTrackShares).toHaveBeenCalled());
    expect(container.innerHTML).toBe("");
  });

  it("accepts a pending share and loads both lists again; a failure shows its text", async () => {
    const pending = { share_id: "p1", notification_id: "n1", title: "Mia shared “Tide”", body: "It plays in the Velmor iOS app.", created_at: "x" };
    shares.getSharedWithMe.mockResolvedValue([]);
    shares.getPendingTrackShares.mockResolvedValue([pending]);
    shares.respondToTrackShare.mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error("Something went wrong. Please try again."));
    render(<SharedWithYouSection />);
    expect(await screen.findByText("It plays in the Velmor app.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Accept" }));
    await waitFor(() => expect(shares.getSharedWithMe).toHaveBeenCalledTimes(2));
    expect(shares.getPendingTrackShares).toHaveBeenCalledTimes(2);
    expect(shares.respondToTrackShare).toHaveBeenCalledWith(pending, "accept");
    fireEvent.click(screen.getByRole("button", { name: "Decline" }));
    expect(await screen.findByText("Something went wrong. Please try again.")).toBeTruthy();
  });

  it("names an owner without names Someone, plays the list as shared, and removes a row once confirmed", async () => {
    shares.getSharedWithMe.mockResolvedValue([sharedTrack("a", { owner_username: null, owner_display_name: null }), sharedTrack("b", { owner_username: "mia", owner_display_name: "Mia" })]);
    shares.getPendingTrackShares.mockRejectedValue(new Error("offline"));
    shares.deleteTrackShare.mockResolvedValue(undefined);
    const questions = answerQuestions(true);
    render(<SharedWithYouSection />);
    expect(await screen.findByText("Ann · from Someone")).toBeTruthy();
    expect(screen.getByText("2 tracks")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Play" })[1]!);
    expect(player.playTracks.mock.calls[0]![1]).toBe(1);
    expect(player.playTracks.mock.calls[0]![2]).toBe("shared");
    fireEvent.click(screen.getAllByRole("button", { name: "Remove" })[1]!);
    await waitFor(() => expect(screen.queryByText("Track b")).toBeNull());
    expect(questions.asked).toEqual(["Remove “Track b” from your library? @mia can share it with you again."]);
    expect(shares.deleteTrackShare).toHaveBeenCalledWith("s-b");
    questions.restore();
  });
});
