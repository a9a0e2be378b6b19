import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { fakeUser } from "@/testing/fakeBackend";

const playlistId = "8c7d6b3a-1f2e-4d5c-9b8a-7f6e5d4c3b2a";
const state = { queue: [] as { id: string }[], onComputer: new Set<string>(), downloaded: [] as string[], kept: new Map<string, unknown>() };

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("../trackAccess", () => ({
  isOnThisComputer: (id: string) => state.onComputer.has(id),
  downloadForOffline: vi.fn(async (id: string) => {
    state.downloaded.push(id);
    state.onComputer.add(id);
    return id === "broken" ? "Couldn't download" : null;
  }),
}));
vi.mock("./playlists", () => ({ loadPlaylistQueue: vi.fn(async () => state.queue) }));
vi.mock("./localCopy", () => ({
  keep: (userId: string, key: string, data: unknown) => state.kept.set(`${userId}/${key}`, data),
  readKept: async (userId: string, key: string) => {
    const data = state.kept.get(`${userId}/${key}`);
    return data === undefined ? null : { data, at: 1 };
  },
}));

const { makePlaylistOffline } = await import("./offlinePlaylists");
const { noteBackendWrite } = await import("./writes");
const { noteUnreachable, resetConnection } = await import("./connection");

const notices: string[] = [];
const onNotice = (e: Event) => notices.push(String((e as CustomEvent).detail));

beforeEach(() => {
  backend.signIn(fakeUser("u1"));
  state.queue = [{ id: "a" }, { id: "b" }, { id: "c" }];
  state.onComputer = new Set(["b"]);
  state.downloaded = [];
  state.kept.clear();
  notices.length = 0;
  window.addEventListener("velmor:notice", onNotice);
});
afterEach(() => {
  window.removeEventListener("velmor:notice", onNotice);
  resetConnection();
});

it("downloads what of the playlist is not on this computer, telling the progress, and follows tracks added later", async () => {
  await makePlaylistOffline(playlistId);
  expect(state.downloaded).toEqual(["a", "c"]);
  expect(notices).toEqual(["Downloading for offline: 1 of 2", "Downloading for offline: 2 of 2", "Playlist available offline ✓"]);

  state.queue.push({ id: "d" });
  noteBackendWrite("POST", `http://site.test/api/playlists/${playlistId}/tracks`);
  await vi.waitFor(() => expect(state.downloaded).toEqual(["a", "c", "d"]));
  // Another playlist's addition is not followed.
  noteBackendWrite("POST", "http://site.test/api/playlists/0f8fad5b-d9cb-469f-a165-70867728950e/tracks");
  await new Promise((r) => setTimeout(r, 20));
  expect(state.downloaded).toHaveLength(3);
});

it("says which tracks could not be downloaded, and refuses at once while offline", async () => {
  state.queue = [{ id: "broken" }, { id: "a" }];
  await makePlaylistOffline(playlistId);
  expect(notices.at(-1)).toBe("Playlist available offline, except 1 track that could not be downloaded");

  notices.length = 0;
  noteUnreachable();
  await makePlaylistOffline(playlistId);
  expect(notices).toEqual(["You're offline"]);
});
