import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { navigation } from "@/testing/fakeRouter";
import { clearCache } from "@/lib/cache";

vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("@/lib/data/library", async () => (await import("@/testing/fakeLoaders")).fakeLoaderModule("@/lib/data/library"));
vi.mock("@/lib/sharing/trackLinks", () => ({
  getSharedWithMe: async () => [],
  getPendingTrackShares: async () => [],
}));
const player = { queue: [], currentIndex: null, queueSource: null, isPlaying: false, isShuffle: false, playTracks: vi.fn() };
vi.mock("@/components/player/PlayerProvider", () => ({ usePlayer: () => player, readRecentPlayed: () => [] }));

const { loaders } = await import("@/testing/fakeLoaders");
const { loadHome, loadLibrary } = await import("@/lib/data/library");
const { default: TracksPage } = await import("./page");
const { default: HomePage } = await import("@/app/home/page");

beforeEach(() => {
  loaders.reset();
  backend.reset();
  backend.signIn();
  clearCache();
  navigation.reset();
});

it.each([
  ["the tracks page", () => <TracksPage />, loadLibrary, [] as never, "Couldn't load your tracks.", "No tracks yet"],
  ["home", () => <HomePage />, loadHome, { profile: null, tracks: [], playlists: [] } as never, "Couldn't load your library.", "Your library is empty"],
])("%s shows a failed read as a load error, not as an empty library, and loads again on Try again", async (_, page, loader, empty, failed, emptyText) => {
  loaders.fail(loader, "JWT expired");
  render(page());
  expect(await screen.findByText(failed)).toBeTruthy();
  expect(screen.queryByText(emptyText)).toBeNull();
  loaders.answer(loader, empty);
  fireEvent.click(screen.getByRole("button", { name: "Try again" }));
  expect(await screen.findByText(emptyText)).toBeTruthy();
});

it("counts an empty library as 0 tracks", async () => {
  loaders.answer(loadLibrary, []);
  render(<TracksPage />);
  expect(await screen.findByText("0 tracks")).toBeTruthy();
  expect(screen.getByText("No tracks yet")).toBeTruthy();
});
