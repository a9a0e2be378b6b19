import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { navigation } from "@/testing/fakeRouter";
import { answer, fakeSite } from "@/testing/fakeSite";
import { clearCache } from "@/lib/cache";
import type { DetailTrack } from "@/lib/data/library";
import { answerQuestions } from "@/testing/questions";
import { dayText } from "@/lib/dates";

vi.mock("next/navigation", async () => (await import("@/testing/fakeRouter")).nextNavigationMock());
vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("@/lib/data/library", async () => (await import("@/testing/fakeLoaders")).fakeLoaderModule("@/lib/data/library"));
const { loaders } = await import("@/testing/fakeLoaders");
const { loadTrack } = await import("@/lib/data/library");

const { default: TrackPage } = await import("./page");

const row: DetailTrack = {
  id: "t1", title: "Tide", artist: "Mia", album: null, year: 2020, bpm: null, format: "MP3", duration: 125, bitrate: 320,
  file_size: 1_048_575, storage_path: "user-1/t1.mp3", encryption_version: null, web_storage_path: null,
  cover_art_path: "user-1/t1.jpg", is_public: false, created_at: "2026-02-01T00:00:00Z",
};

const steps: string[] = [];
const storage = {
  upload: vi.fn(async (path: string) => (steps.push(`upload ${path}`), { data: {}, error: null as null | { message: string } })),
  remove: vi.fn(async (paths: string[]) => (steps.push(`remove ${paths.join()}`), { data: [], error: null })),
};
(backend.client as unknown as { storage: unknown }).storage = { from: () => storage };

function show(track: DetailTrack | null = row) {
  loaders.answer(loadTrack, track);
  navigation.at("/track/", "id=t1");
  return render(<TrackPage />);
}

const comments = [
  { id: "c1", body: "Love the bridge\nat the end", commenter_name: "", timestamp_secs: 65, share_label: null, share_token: "abcdefghijkl", created_at: new Date(Date.now() - 60_000).toISOString() },
  { id: "c2", body: "<b>loud</b>", commenter_name: "Ann", timestamp_secs: null, share_label: "Label", share_token: "tok", created_at: new Date().toISOString() },
];

let questions: ReturnType<typeof answerQuestions>;

beforeEach(() => {
  loaders.reset();
  backend.reset();
  backend.signIn();
  clearCache();
  navigation.reset();
  steps.length = 0;
  storage.upload.mockClear();
  storage.remove.mockClear();
  questions = answerQuestions(true);
  URL.createObjectURL = vi.fn(() => "blob:preview");
});
afterEach(() => {
  questions.restore();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const routes = (extra: Record<string, Parameters<typeof fakeSite>[0][string]> = {}) =>
  fakeSite({
    "GET /api/tracks/t1/versions": { json: { versions: [] } },
    "GET /api/tracks/t1/feedback": { json: { comments } },
    "PATCH /api/tracks/t1": { json: {} },
    ...extra,
  });

describe("the track page", () => {
  it("shows a failed read as a load error with a retry, not as a missing track", async () => {
    routes();
    loaders.fail(loadTrack, "JWT expired");
    navigation.at("/track/", "id=t1");
    render(<TrackPage />);
    expect(await screen.findByText("Couldn't load this track.")).toBeTruthy();
    expect(screen.queryByText("This track doesn't exist or you don't have access.")).toBeNull();
    loaders.answer(loadTrack, row);
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByText("Version history")).toBeTruthy();
  });

  it("counts another user's or a missing track as missing", async () => {
    routes();
    show(null);
    expect(await screen.findByText("This track doesn't exist or you don't have access.")).toBeTruthy();
    expect(screen.getByText("← My tracks")).toBeTruthy();
  });

  it("shows the facts and sends the typed fields, leaving out an emptied year", async () => {
    const site = routes();
    show();
    expect(await screen.findByText("MP3 · 320 kbps · 2:05 · 1024 KB · " + dayText(row.created_at))).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("2024"), { target: { value: "" } });
    fireEvent.change(screen.getByPlaceholderText("120"), { target: { value: "1a2b8c9" } });
    expect((screen.getByPlaceholderText("120") as HTMLInputElement).value).toBe("128");
    fireEvent.click(screen.getByRole("button", { name: "Save changes" }));
    expect(await screen.findByRole("button", { name: "Saved ✓" })).toBeTruthy();
    expect(site.calls.filter((c) => c.method === "PATCH").map((c) => c.body)).toEqual([{ title: "Tide", artist: "Mia", album: "", bpm: 128 }]);
  });

  it("shows the site's error when a save is refused", async () => {
    routes({ "PATCH /api/tracks/t1": { status: 400, json: { error: "Title is too long" } } });
    show();
    fireEvent.click(await screen.findByRole("button", { name: "Save changes" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Title is too long");
  });

  it("stores and records a new cover before it removes the old one", async () => {
    const site = routes();
    show();
    const input = (await screen.findByTestId("cover-file")) as HTMLInputElement;
    fireEvent.change(input, { target: { files: [new File(["img"], "new cover.PNG", { type: "image/png" })] } });
    await waitFor(() => expect(steps).toEqual(["upload user-1/t1.png", "remove user-1/t1.jpg"]));
    expect(site.calls.filter((c) => c.method === "PATCH").map((c) => c.body)).toEqual([{ cover_art_path: "user-1/t1.png" }]);
  });

  it.each([
    ["the upload fails", () => storage.upload.mockResolvedValueOnce({ data: {}, error: { message: "Payload too large" } }), {}, "Cover upload failed: Payload too large"],
    ["the cover cannot be recorded", () => undefined, { "PATCH /api/tracks/t1": { status: 500, json: { error: "Database is busy" } } }, "Database is busy"],
  ])("keeps the old cover when %s", async (_, prepare, extra, message) => {
    prepare();
    routes(extra);
    show();
    const input = (await screen.findByTestId("cover-file")) as HTMLInputElement;
    fireEvent.change(input, { target: { files: [new File(["img"], "c.webp")] } });
    expect((await screen.findByRole("alert")).textContent).toBe(message);
    expect(storage.remove).not.toHaveBeenCalled();
  });

  it("lists feedback as text, and a comment leaves only once its deletion succeeded", async () => {
    routes({ "DELETE /api/tracks/t1/feedback": (body) => answer((body as { comment_id: string }).comment_id === "c1" ? 500 : 200, {}) });
    show();
    expect(await screen.findByText("2 comments")).toBeTruthy();
    expect(screen.getByText("Anonymous")).toBeTruthy();
    expect(screen.getByText("at 1:05")).toBeTruthy();
    expect(screen.getByText("1 min ago")).toBeTruthy();
    expect(screen.getByText("link …ghijkl").getAttribute("title")).toBe("abcdefghijkl");
    expect(screen.getByText("via Label")).toBeTruthy();
    expect(screen.getByText("<b>loud</b>")).toBeTruthy();
    const [first, second] = screen.getAllByRole("button", { name: "Delete comment" });
    fireEvent.click(first!);
    expect(await screen.findByText("Couldn't delete the comment. Please try again.")).toBeTruthy();
    expect(screen.getByText(/Love the bridge/)).toBeTruthy();
    fireEvent.click(second!);
    await waitFor(() => expect(screen.queryByText("<b>loud</b>")).toBeNull());
    expect(screen.getByText("1 comment")).toBeTruthy();
  });

  it("offers an encrypted track without a web copy a download here, and names the phone app only for new versions", async () => {
    routes();
    show({ ...row, encryption_version: 1, storage_path: "user-1/t1.velm" });
    expect(await screen.findByRole("button", { name: "Download file" })).toBeTruthy();
    expect(screen.getByText("New versions of encrypted tracks come from the Velmor iPhone app")).toBeTruthy();
    expect(screen.getByText(/it plays and downloads here, decrypted on this computer/)).toBeTruthy();
    expect(screen.queryByText(/iOS/)).toBeNull();
  });

  it("downloads a plain track under the typed title with its file's extension, after saving the fields", async () => {
    const site = routes({ "GET /api/tracks/t1/download": () => new Response(new Blob(["bytes"]), { status: 200 }) });
    const clicked: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.download);
    });
    show();
    fireEvent.change(await screen.findByPlaceholderText("Track title"), { target: { value: "Tide (mix)" } });
    fireEvent.click(screen.getByRole("button", { name: "Download file" }));
    await waitFor(() => expect(clicked).toHaveLength(1));
    expect(clicked[0]!.startsWith("Tide (mix).")).toBe(true);
    expect(site.calls.map((c) => `${c.method} ${c.url}`)).toContain("PATCH /api/tracks/t1");
  });

  it("deletes after the confirmation and goes to the library", async () => {
    routes({ "DELETE /api/tracks/t1": { json: {} } });
    show();
    fireEvent.click(await screen.findByRole("button", { name: "Delete track" }));
    await waitFor(() => expect(questions.asked).toEqual(['Delete "Tide"? This cannot be undone.']));
    await waitFor(() => expect(navigation.router.push).toHaveBeenCalledWith("/tracks/", undefined));
  });
});

