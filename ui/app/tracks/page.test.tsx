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

it("writes a large count as the user's language writes numbers", async () => {
  loaders.use(loadLibrary, async (_client, _user, onFirst) => {
    onFirst?.({ tracks: [{ id: "1", title: "Newest", artist: null, created_at: "2026-02-01T00:00:00Z", file_size: 1, storage_path: "me/1.mp3" } as never], total: 100_000 });
    return new Promise<never>(() => {});
  });
  render(<TracksPage />);
  expect(await screen.findByText(`${new Intl.NumberFormat().format(100_000)} tracks`)).toBeTruthy();
  expect(screen.queryByText("100000 tracks")).toBeNull();
});

it("shows a long library's first tracks with the whole count, then the whole list", async () => {
  const row = (id: string, title: string) => ({ id, title, artist: null, created_at: `2026-02-0${id}T00:00:00Z`, file_size: 1, storage_path: `me/${id}.mp3` }) as never;
  let rest: () => void = () => undefined;
  loaders.use(loadLibrary, async (_client, _user, onFirst) => {
    onFirst?.({ tracks: [row("3", "Newest")], total: 3 });
    await new Promise<void>((resolve) => (rest = resolve));
    return [row("3", "Newest"), row("2", "Middle"), row("1", "Oldest")];
  });
  render(<TracksPage />);
  expect(await screen.findByText("Newest")).toBeTruthy();
  expect(screen.getByText("3 tracks")).toBeTruthy();
  expect(screen.queryByText("Oldest")).toBeNull();
  rest();
  expect(await screen.findByText("Oldest")).toBeTruthy();
  expect(screen.getByText("Middle")).toBeTruthy();
});
