import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { navigation } from "@/testing/fakeRouter";
import { fakeSite } from "@/testing/fakeSite";
import type { LibraryTrack } from "@/lib/data/library";
import { answerQuestions } from "@/testing/questions";

vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());

const player = {
  queue: [] as { id: string }[],
  currentIndex: null as number | null,
  queueSource: null as string | null,
  isPlaying: false,
  isShuffle: false,
  playTracks: vi.fn(),
  playNext: vi.fn(),
  toggleShuffle: vi.fn(),
  showNotice: vi.fn(),
};
vi.mock("@/components/player/PlayerProvider", () => ({ usePlayer: () => player, readRecentPlayed: () => [] }));

const { default: TrackLibrary } = await import("./TrackLibrary");

function track(id: string, title: string, created: string, extra: Partial<LibraryTrack> = {}): LibraryTrack {
  return {
    id, title, artist: null, album: null, year: null, duration: 120, bitrate: 320, bpm: null, format: "MP3", file_size: 3_000_000,
    storage_path: `u/${id}.mp3`, cover_art_path: null, original_filename: `${title}.mp3`, encryption_version: null, web_storage_path: null,
    created_at: created, ...extra,
  };
}

const library = [
  track("t1", "Alpha", "2026-02-04T00:00:00Z"),
  track("t2", "Bravo", "2026-02-03T00:00:00Z"),
  track("t3", "Charlie", "2026-02-02T00:00:00Z"),
  track("t4", "Delta", "2026-02-01T00:00:00Z"),
];

const rowOf = (title: string) => screen.getByText(title).closest("li")!;

// jsdom places nothing: the menu sees no fixed bar at the bottom.
document.elementFromPoint ??= () => null;

beforeEach(() => {
  navigation.reset();
  localStorage.clear();
  player.playTracks.mockReset();
  player.toggleShuffle.mockReset();
  player.isShuffle = false;
});
afterEach(() => vi.unstubAllGlobals());

describe("the track library", () => {
  it("adds only the selected tracks that the search shows, counting all of them in the bar", async () => {
    const site = fakeSite({ "GET /api/playlists": { json: { playlists: [{ id: "p1", name: "Road trip" }] } }, "POST /api/playlists/p1/tracks": { json: {} } });
    render(<TrackLibrary tracks={library} />);
    for (const title of ["Alpha", "Bravo", "Charlie"]) fireEvent.click(rowOf(title), { ctrlKey: true });
    expect(player.playTracks).not.toHaveBeenCalled();

    fireEvent.change(screen.getByLabelText("Search by title or artist…"), { target: { value: "bra" } });
    expect(screen.getByText("3 selected")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Add to playlist" }));
    const dialog = await screen.findByRole("dialog", { name: "Add 1 track to playlist" });
    fireEvent.click(await within(dialog).findByText("Road trip"));
    await waitFor(() => expect(site.posted("/api/playlists/p1/tracks")).toEqual([{ track_id: "t2" }]));
  });

  it("reports the tracks a playlist refused and keeps the dialog open", async () => {
    fakeSite({
      "GET /api/playlists": { json: { playlists: [{ id: "p1", name: "Road trip" }] } },
      "POST /api/playlists/p1/tracks": (body) => new Response(JSON.stringify((body as { track_id: string }).track_id === "t1" ? {} : { error: "no" }), { status: (body as { track_id: string }).track_id === "t1" ? 409 : 500 }),
    });
    render(<TrackLibrary tracks={library} />);
    fireEvent.click(rowOf("Alpha"), { ctrlKey: true });
    fireEvent.click(rowOf("Delta"), { ctrlKey: true });
    fireEvent.click(screen.getByRole("button", { name: "Add to playlist" }));
    fireEvent.click(await screen.findByText("Road trip"));
    expect(await screen.findByText("Couldn't add “Delta”.")).toBeTruthy();
    expect(screen.getByRole("dialog", { name: "Add 2 tracks to playlist" })).toBeTruthy();
    expect(screen.getByText("2 selected")).toBeTruthy();
  });

  it("clears the selection on a plain click and plays the whole sorted library from the track", () => {
    render(<TrackLibrary tracks={library} />);
    fireEvent.click(rowOf("Bravo"), { ctrlKey: true });
    fireEvent.change(screen.getByLabelText("Search by title or artist…"), { target: { value: "charlie" } });
    fireEvent.click(rowOf("Charlie"));
    expect(screen.queryByText("1 selected")).toBeNull();
    const [queue, index, source] = player.playTracks.mock.calls[0]!;
    expect(queue.map((q: { id: string }) => q.id)).toEqual(["t1", "t2", "t3", "t4"]);
    expect([index, source]).toEqual([2, "tracks"]);
  });

  it("plays all from the first track of the sorted library whatever the search hides, turning shuffle off", () => {
    player.isShuffle = true;
    render(<TrackLibrary tracks={library} />);
    fireEvent.click(screen.getByRole("button", { name: "Sort: Newest first" }));
    fireEvent.mouseDown(screen.getByRole("option", { name: "Oldest first" }), { button: 0 });
    expect(screen.getByRole("button", { name: "Sort: Oldest first" })).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Search by title or artist…"), { target: { value: "alpha" } });
    fireEvent.click(screen.getByRole("button", { name: "Play all" }));
    expect(player.toggleShuffle).toHaveBeenCalledTimes(1);
    expect(player.playTracks.mock.calls[0]![0][0].id).toBe("t4");
    expect(player.playTracks.mock.calls[0]![1]).toBe(0);
  });

  it("keeps the view choice for the next start", () => {
    const { unmount } = render(<TrackLibrary tracks={library} />);
    fireEvent.click(screen.getByRole("button", { name: "Grid view" }));
    expect(localStorage.getItem("velmor-view")).toBe("grid");
    unmount();
    render(<TrackLibrary tracks={library} />);
    expect(screen.getByRole("button", { name: "Grid view" }).getAttribute("aria-pressed")).toBe("true");
  });

  it.each([
    ["an answer with an error text", () => new Response(JSON.stringify({ error: "Track is locked" }), { status: 409 }), "Delete failed: Track is locked"],
    ["an answer without a JSON body", () => new Response("Bad gateway", { status: 502 }), "Delete failed: 502"],
    ["a request that cannot be sent", () => Promise.reject(new TypeError("Load failed")), "Delete failed: Check your connection."],
  ])("a delete refused by %s brings the track back with its message", async (_, reply, message) => {
    fakeSite({ "DELETE /api/tracks/t2": reply });
    const questions = answerQuestions(true);
    render(<TrackLibrary tracks={library} />);
    fireEvent.contextMenu(rowOf("Bravo"), { clientX: 10, clientY: 10 });
    fireEvent.mouseDown(within(screen.getByRole("menu")).getByText("Delete"), { button: 0 });
    const dialog = screen.getByRole("dialog", { name: "Delete “Bravo”?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    expect(screen.queryByText("Bravo")).toBeNull();
    await waitFor(() => expect(questions.told).toEqual([message]));
    expect(screen.getByText("Bravo")).toBeTruthy();
    expect(navigation.router.refresh).not.toHaveBeenCalled();
    questions.restore();
  });

  it("refreshes after a delete the site accepted", async () => {
    fakeSite({ "DELETE /api/tracks/t3": { json: { ok: true } } });
    const refreshed = vi.fn();
    window.addEventListener("velmor:refresh", refreshed);
    render(<TrackLibrary tracks={library} />);
    fireEvent.mouseEnter(rowOf("Charlie"));
    fireEvent.click(screen.getByRole("button", { name: "Grid view" }));
    fireEvent.click(within(rowOf("Charlie")).getByRole("button", { name: "Delete" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(refreshed).toHaveBeenCalled());
    window.removeEventListener("velmor:refresh", refreshed);
  });

  it("offers a download and play-next for an encrypted track without a web copy too, since it plays here", () => {
    player.currentIndex = 0;
    render(<TrackLibrary tracks={[track("e1", "Locked", "2026-02-04T00:00:00Z", { encryption_version: 1, storage_path: "u/e1.velm" }), track("p1", "Plain", "2026-02-03T00:00:00Z")]} />);
    for (const title of ["Locked", "Plain"]) {
      const row = within(rowOf(title));
      expect(row.getByRole("button", { name: "Download" })).toBeTruthy();
      expect(row.getByRole("button", { name: "Play next" })).toBeTruthy();
    }
    fireEvent.contextMenu(rowOf("Locked"), { clientX: 5, clientY: 5 });
    expect(within(screen.getByRole("menu")).getByRole("menuitem", { name: "Download" }).hasAttribute("disabled")).toBe(false);
    expect(screen.queryByText(/iOS/)).toBeNull();
    player.currentIndex = null;
  });

  it.each([
    ["a plain click", {}, ["/track/?id=t2"]],
    ["a Ctrl+click", { ctrlKey: true }, []],
    ["a Shift+click", { shiftKey: true }, []],
    ["a middle click", { button: 1 }, []],
  ])("a row's Edit link, after a search put its track there, opens that track's page on %s only, without playing it", (_, how, pushed) => {
    render(<TrackLibrary tracks={library} />);
    fireEvent.change(screen.getByLabelText("Search by title or artist…"), { target: { value: "bra" } });
    const edit = within(rowOf("Bravo")).getByRole("link", { name: "Edit" });
    expect(edit.getAttribute("href")).toBe("/track/?id=t2");
    fireEvent.click(edit, how);
    expect(navigation.router.push.mock.calls.map((c) => c[0])).toEqual(pushed);
    expect(player.playTracks).not.toHaveBeenCalled();
  });

  it("draws whole grid rows of the columns the page shows, not of the window's width with its scrollbar", () => {
    // 1,280 px with a 4 px scrollbar: the page is 1,276 px wide, so its breakpoints give 4 columns.
    vi.stubGlobal("innerWidth", 1280);
    const page = vi.spyOn(document.documentElement, "clientWidth", "get").mockReturnValue(1276);
    const many = Array.from({ length: 1000 }, (_, i) => track(`g${i}`, `Song ${i}`, new Date(Date.UTC(2026, 0, 1) - i * 60_000).toISOString()));
    render(<TrackLibrary tracks={many} />);
    fireEvent.click(screen.getByRole("button", { name: "Grid view" }));
    const grid = screen.getByRole("list", { name: "My tracks" });
    const cards = grid.querySelectorAll(":scope > li").length;
    expect(cards).toBeGreaterThan(0);
    expect(cards % 4).toBe(0);
    // The space left below the drawn cards is that of the rows of four not drawn.
    const rowHeight = 16; // a card jsdom does not size, and the gap
    expect(Number.parseFloat(grid.style.paddingBottom)).toBe(((1000 - cards) / 4) * rowHeight);
    page.mockRestore();
  });

  it("shows the no-match line with the text as typed, and nothing for blanks", () => {
    render(<TrackLibrary tracks={library} />);
    const search = screen.getByLabelText("Search by title or artist…");
    fireEvent.change(search, { target: { value: "   " } });
    expect(screen.queryByText(/No tracks match/)).toBeNull();
    fireEvent.change(search, { target: { value: " zulu " } });
    expect(screen.getByText("No tracks match “ zulu ”")).toBeTruthy();
  });
});

describe("an empty library", () => {
  it("shows the upload card and no controls", () => {
    render(<TrackLibrary tracks={[]} />);
    expect(screen.getByText("No tracks yet")).toBeTruthy();
    expect(screen.getByRole("link", { name: "Upload a track" }).getAttribute("href")).toMatch(/^\/tracks\/upload\/?$/);
    expect(screen.queryByLabelText("Search by title or artist…")).toBeNull();
  });
});


describe("the track library from the keyboard", () => {
  const key = (key: string, extra: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(document.activeElement!, { key, ...extra });

  it("walks the rows with the arrows, plays the focused one on Enter and opens its menu with Shift+F10 or the menu key", () => {
    render(<TrackLibrary tracks={library} />);
    rowOf("Alpha").focus();
    key("ArrowDown");
    expect(document.activeElement).toBe(rowOf("Bravo"));
    key("End");
    expect(document.activeElement).toBe(rowOf("Delta"));
    key("ArrowUp");
    key("Enter");
    expect(player.playTracks.mock.calls[0]![1]).toBe(2);
    key("F10", { shiftKey: true });
    const menu = screen.getByRole("menu", { name: "Charlie" });
    expect(menu.contains(document.activeElement)).toBe(true);
    key("Escape");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(rowOf("Charlie"));
    key("ContextMenu");
    expect(screen.getByRole("menu", { name: "Charlie" })).toBeTruthy();
  });

  it("selects with Space and deletes the selection after one question, bringing back what the site refused", async () => {
    const site = fakeSite({
      "DELETE /api/tracks/t1": { json: { ok: true } },
      "DELETE /api/tracks/t2": { status: 409, json: { error: "Track is locked" } },
    });
    const questions = answerQuestions(true);
    render(<TrackLibrary tracks={library} />);
    rowOf("Alpha").focus();
    key(" ");
    key("ArrowDown");
    key(" ");
    expect(screen.getByText("2 selected")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(questions.told).toEqual(["1 of 2 tracks were not deleted. Delete failed: Track is locked"]));
    expect(questions.asked).toEqual(["Delete 2 tracks? This cannot be undone."]);
    expect(site.calls.filter((c) => c.method === "DELETE").map((c) => c.url).sort()).toEqual(["/api/tracks/t1", "/api/tracks/t2"]);
    expect(screen.queryByText("Alpha")).toBeNull();
    expect(screen.getByText("Bravo")).toBeTruthy();
    expect(navigation.router.refresh).toHaveBeenCalled();
    questions.restore();
  });

  it("deletes nothing when the question is answered no", async () => {
    const site = fakeSite({});
    const questions = answerQuestions(false);
    render(<TrackLibrary tracks={library} />);
    fireEvent.click(rowOf("Alpha"), { ctrlKey: true });
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(questions.asked).toHaveLength(1));
    expect(site.calls).toEqual([]);
    expect(screen.getByText("Alpha")).toBeTruthy();
    questions.restore();
  });

  it("has no serious accessibility finding in the list, the grid and a menu", async () => {
    const { seriousFindings } = await import("@/testing/axe");
    render(<TrackLibrary tracks={library} />);
    fireEvent.contextMenu(rowOf("Alpha"), { clientX: 5, clientY: 5 });
    expect(await seriousFindings()).toEqual([]);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Grid view" }));
    expect(await seriousFindings()).toEqual([]);
  }, 30_000); // axe-core walks the whole document; slow in jsdom on a loaded machine
});
