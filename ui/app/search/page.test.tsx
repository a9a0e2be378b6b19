import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { answer, fakeSite } from "@/testing/fakeSite";

vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
const player = { playTracks: vi.fn() };
vi.mock("@/components/player/PlayerProvider", () => ({ usePlayer: () => player }));
const sharedRows: unknown[] = [];
vi.mock("@/lib/sharing/trackLinks", () => ({ getSharedWithMe: async () => sharedRows }));

const { default: SearchPage } = await import("./page");

const empty = { tracks: [], playlists: [], profiles: [] };
const field = () => screen.getByLabelText("Tracks, playlists, people…");
const type = (value: string) => fireEvent.change(field(), { target: { value } });

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

it("sends one request for the whole text 280 ms after the last key, encoded as one component", async () => {
  const site = fakeSite({ "GET /api/search": { json: empty } });
  render(<SearchPage />);
  for (const text of ["r", "ro", "roc", "rock", "rock "]) {
    type(text);
    act(() => vi.advanceTimersByTime(200));
  }
  type("rock & roll ");
  act(() => vi.advanceTimersByTime(279));
  expect(site.calls).toHaveLength(0);
  await act(async () => vi.advanceTimersByTime(1));
  expect(site.calls.map((c) => c.url)).toEqual(["/api/search?q=rock%20%26%20roll"]);
});

it("shows only the answer to the latest text when an older one arrives late", async () => {
  let releaseOld: (r: Response) => void = () => {};
  fakeSite({
    "GET /api/search": (_, url) =>
      url.endsWith("q=old")
        ? new Promise<Response>((resolve) => (releaseOld = resolve))
        : answer(200, { ...empty, playlists: [{ id: "p2", name: "New answer" }] }),
  });
  render(<SearchPage />);
  type("old");
  await act(async () => vi.advanceTimersByTime(280));
  type("new");
  await act(async () => vi.advanceTimersByTime(280));
  expect(screen.getByText("New answer")).toBeTruthy();
  await act(async () => releaseOld(answer(200, { ...empty, playlists: [{ id: "p1", name: "Old answer" }] })));
  expect(screen.queryByText("Old answer")).toBeNull();
  expect(screen.getByText("New answer")).toBeTruthy();
});

it("sends nothing for blanks, and emptying the field cancels the wait and shows the hint", async () => {
  const site = fakeSite({ "GET /api/search": { json: empty } });
  render(<SearchPage />);
  type("   ");
  await act(async () => vi.advanceTimersByTime(1000));
  expect(site.calls).toHaveLength(0);
  expect(screen.queryByText("Search your tracks, playlists, and people")).toBeNull();
  expect(screen.queryByText(/No results for/)).toBeNull();
  type("abc");
  type("");
  await act(async () => vi.advanceTimersByTime(1000));
  expect(site.calls).toHaveLength(0);
  expect(screen.getByText("Search your tracks, playlists, and people")).toBeTruthy();
});

it("shows the results, plays a track alone without a source, and links only people with a user name", async () => {
  fakeSite({
    "GET /api/search": {
      json: {
        tracks: [{ id: "t1", title: "Song <b>", artist: null, duration: 125, format: "MP3", cover_art_path: null, storage_path: "u/t1.mp3", encryption_version: null, web_storage_path: null }],
        playlists: [],
        profiles: [
          { id: "u1", username: "mia", display_name: null, avatar_path: null },
          { id: "u2", username: null, display_name: "No Name", avatar_path: null },
        ],
      },
    },
  });
  render(<SearchPage />);
  type("so");
  await act(async () => vi.advanceTimersByTime(280));
  expect(screen.getByText("Song <b>")).toBeTruthy();
  expect(screen.getByText("2:05")).toBeTruthy();
  expect(screen.queryByText("Playlists")).toBeNull();
  fireEvent.click(screen.getByText("Song <b>"));
  expect(player.playTracks).toHaveBeenCalledWith([expect.objectContaining({ id: "t1" })], 0);
  expect(screen.getByText("@mia").closest("a")?.getAttribute("href")).toMatch(/^\/user\/?\?id=mia$/);
  expect(screen.getByText("No Name").closest("a")).toBeNull();
});

it("says there are no results only once the spinner has stopped", async () => {
  fakeSite({ "GET /api/search": { json: empty } });
  render(<SearchPage />);
  type("zzz");
  expect(screen.getByRole("status", { name: "Searching" })).toBeTruthy();
  expect(screen.queryByText(/No results for/)).toBeNull();
  await act(async () => vi.advanceTimersByTime(280));
  expect(screen.getByText("No results for “zzz”")).toBeTruthy();
});

it("finds the tracks shared with the user by their words, after the own ones, each once", async () => {
  const { withShared } = await import("./useSearch");
  const own = { id: "t1", title: "Tide", artist: null, duration: 1, format: "MP3", cover_art_path: null, storage_path: "me/t1.mp3", encryption_version: null, web_storage_path: null };
  const shared = [
    { share_id: "s1", track: { id: "t9", title: "Tide Tables", artist: "Ann", album: null, storage_path: "ann/t9.velm", encryption_version: 1 } },
    { share_id: "s2", track: { id: "t8", title: "Other", artist: "Bo", album: "Tidewater", storage_path: "bo/t8.mp3" } },
    { share_id: "s3", track: { id: "t1", title: "Tide", artist: null, storage_path: "me/t1.mp3" } },
    { share_id: "s4", track: { id: "t7", title: "Nothing here", artist: null, storage_path: "x" } },
  ];
  const found = withShared({ tracks: [own], playlists: [], profiles: [] }, shared, "tide");
  expect(found.tracks.map((t) => t.id)).toEqual(["t1", "t9", "t8"]);
  expect(found.tracks[1]).toMatchObject({ title: "Tide Tables", artist: "Ann", encryption_version: 1, web_storage_path: null });
});

it("shows a shared track the site's search does not know", async () => {
  fakeSite({ "GET /api/search": { json: empty } });
  sharedRows.push({ share_id: "s1", track: { id: "t9", title: "Tide Tables", artist: "Ann", album: null, storage_path: "ann/t9.mp3" } });
  render(<SearchPage />);
  type("tide");
  await act(async () => vi.advanceTimersByTime(300));
  await act(async () => {});
  expect(screen.getByText("Tide Tables")).toBeTruthy();
  sharedRows.length = 0;
});
