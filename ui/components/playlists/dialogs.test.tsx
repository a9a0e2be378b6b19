import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "@/testing/backendMock";
import { fakeSite } from "@/testing/fakeSite";

vi.mock("@/lib/backend", async () => (await import("@/testing/backendMock")).backendModule());
vi.mock("@/lib/data/playlists", async () => (await import("@/testing/fakeLoaders")).fakeLoaderModule("@/lib/data/playlists"));
const { loaders } = await import("@/testing/fakeLoaders");
const { loadTrackChoices, loadDescription, saveDescription } = await import("@/lib/data/playlists");
const { default: AddTracksDialog } = await import("./AddTracksDialog");
const { default: PlaylistEditorDialog } = await import("./PlaylistEditorDialog");

beforeEach(() => {
  loaders.reset();
  backend.reset();
  backend.signIn();
  URL.createObjectURL = vi.fn(() => "blob:preview");
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the add-tracks dialog", () => {
  it("reads the user's own tracks, never offers those already in, and sends the selection order", async () => {
    const site = fakeSite({ "POST /api/playlists/p1/tracks": { json: {} } });
    const tracks = ["A", "B", "C", "D"].map((id) => ({ id, title: `Song ${id}`, artist: null, cover_art_path: null }));
    loaders.answer(loadTrackChoices, { tracks, inPlaylist: new Set(["D"]) });
    const onAdded = vi.fn();
    const onClose = vi.fn();
    render(<AddTracksDialog playlistId="p1" onAdded={onAdded} onClose={onClose} />);
    for (const id of ["A", "B", "C", "A", "A", "D"]) fireEvent.click(await screen.findByText(`Song ${id}`));
    expect(vi.mocked(loadTrackChoices).mock.calls[0]!.slice(1)).toEqual(["user-1", "p1"]);
    expect(screen.getByText("3 selected")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Add 3" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(site.posted("/api/playlists/p1/tracks")).toEqual([{ track_ids: ["B", "C", "A"] }]);
    expect(onAdded).toHaveBeenCalledBefore(onClose);
  });
});

describe("the playlist editor", () => {
  const playlist = { id: "p1", name: "Road", cover_art_path: null };

  it("does not overwrite the stored description while its read is unfinished", async () => {
    fakeSite({ "PATCH /api/playlists/p1": { json: {} } });
    loaders.use(loadDescription, () => new Promise<string | null>(() => {}));
    loaders.answer(saveDescription, undefined);
    const onSaved = vi.fn();
    render(<PlaylistEditorDialog playlist={playlist} onClose={() => {}} onSaved={onSaved} />);
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "Night" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(onSaved).toHaveBeenCalledWith({ id: "p1", name: "Night", cover_art_path: null, description: null }));
    expect(saveDescription).not.toHaveBeenCalled();
  });

  it("shows a failed cover upload instead of closing, and reports the saved playlist once closed", async () => {
    const site = fakeSite({
      "POST /api/playlists": { json: { playlist: { id: "n1", name: "Mix", created_at: "2026-05-01T00:00:00Z" } } },
      "POST /api/playlists/n1/cover": { status: 500, json: { error: "Storage is full" } },
    });
    loaders.answer(saveDescription, undefined);
    const onSaved = vi.fn();
    const onClose = vi.fn();
    render(<PlaylistEditorDialog onClose={onClose} onSaved={onSaved} />);
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "Mix" } });
    const big = new File([new Uint8Array(8_388_609)], "big.png", { type: "image/png" });
    fireEvent.change(screen.getByTestId("cover-file"), { target: { files: [big] } });
    expect(screen.getByRole("alert").textContent).toBe("Image too large. Max 8 MB.");
    fireEvent.change(screen.getByTestId("cover-file"), { target: { files: [new File(["x"], "c.png", { type: "image/png" })] } });
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    expect(await screen.findByText("Storage is full")).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Storage is full");
    expect(site.calls.filter((c) => c.url === "/api/playlists")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onSaved).toHaveBeenCalledTimes(1);
    expect(onSaved).toHaveBeenCalledWith({ id: "n1", name: "Mix", created_at: "2026-05-01T00:00:00Z", cover_art_path: null, description: null });
    expect(onClose).toHaveBeenCalled();
  });
});
