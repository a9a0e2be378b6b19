import { describe, expect, it } from "vitest";
import { SiteError } from "@/lib/site";
import { addFailureText, pickRefusal, savePlaylist, toggleSelection, type SaveDeps, type SaveInput } from "./rules";

describe("the cover picker", () => {
  it.each([
    [8_388_608, "image/jpeg", null],
    [8_388_609, "image/jpeg", "Image too large. Max 8 MB."],
    [12, "application/pdf", "Cover must be an image."],
    [9_000_000, "application/pdf", "Cover must be an image."],
  ] as const)("%d bytes of %s", (size, type, expected) => {
    expect(pickRefusal({ size, type })).toBe(expected);
  });
});

type Fail = Partial<Record<"rename" | "create" | "upload" | "uncover" | "describe", Error>>;

function fakeDeps(fail: Fail = {}) {
  const steps: string[] = [];
  const step = (name: keyof Fail, text: string) => {
    steps.push(text);
    if (fail[name]) throw fail[name];
  };
  const deps: SaveDeps = {
    renamePlaylist: async (id, name) => step("rename", `rename ${id} ${name}`),
    createPlaylist: async (name) => (step("create", `create ${name}`), { playlist: { id: "new1", name, created_at: "2026-05-01T00:00:00Z" } }),
    uploadPlaylistCover: async (id) => (step("upload", `upload ${id}`), { cover_art_path: `u/${id}.jpg` }),
    deletePlaylistCover: async (id) => step("uncover", `uncover ${id}`),
    saveDescription: async (id, text) => step("describe", `describe ${id} ${JSON.stringify(text)}`),
  };
  return { deps, steps };
}

const existing = { id: "p1", name: "Road", cover_art_path: "u/p1.jpg" };
const image = new Blob(["x"], { type: "image/png" });
const edit = (extra: Partial<SaveInput>): SaveInput => ({ playlist: existing, name: "Road", description: "", descriptionKnown: true, file: null, removeCover: false, ...extra });
const create = (extra: Partial<SaveInput>): SaveInput => ({ ...edit(extra), playlist: null, ...extra });

describe("saving in the editor", () => {
  it.each([
    ["an unchanged edit sends no rename but clears the description", edit({}), ["describe p1 null"], { name: "Road", cover_art_path: "u/p1.jpg", description: null }],
    ["a renamed edit sends the trimmed name", edit({ name: "  Night  ", description: " Late " }), ["rename p1 Night", 'describe p1 "Late"'], { name: "Night", description: "Late" }],
    ["an edit before the stored description is read leaves it alone", edit({ descriptionKnown: false }), [], { description: null }],
    ["a new playlist with no description writes none", create({ name: "Mix" }), ["create Mix"], { id: "new1", created_at: "2026-05-01T00:00:00Z", cover_art_path: null }],
    ["a new playlist with a cover and a description", create({ name: "Mix", file: image, description: "Hi" }), ["create Mix", "upload new1", 'describe new1 "Hi"'], { cover_art_path: "u/new1.jpg", description: "Hi" }],
    ["removing the cover", edit({ removeCover: true }), ["uncover p1", "describe p1 null"], { cover_art_path: null }],
    ["a picked image after a removal uploads and removes nothing", edit({ removeCover: true, file: image }), ["upload p1", "describe p1 null"], { cover_art_path: "u/p1.jpg" }],
  ] as const)("%s", async (_, input, steps, saved) => {
    const fake = fakeDeps();
    const result = await savePlaylist(input, fake.deps);
    expect(fake.steps).toEqual(steps);
    expect(result.error).toBeNull();
    expect(result.saved).toMatchObject(saved);
  });

  it.each([
    ["rename", edit({ name: "New" }), new SiteError(403, "Not yours"), "Not yours"],
    ["rename", edit({ name: "New" }), new SiteError(500, null), "Couldn't rename the playlist."],
    ["create", create({ name: "Mix" }), new SiteError(0, null), "Couldn't create the playlist."],
  ] as const)("a failed %s stops the save with its text", async (what, input, err, shown) => {
    const fake = fakeDeps({ [what]: err });
    await expect(savePlaylist(input, fake.deps)).rejects.toThrow(shown);
    expect(fake.steps).toHaveLength(1);
  });

  it.each([
    ["upload", create({ name: "Mix", file: image, description: "Hi" }), new SiteError(413, "Too big"), "Too big", "u/none"],
    ["upload", edit({ file: image }), new SiteError(500, null), "Cover upload failed.", "u/p1.jpg"],
    ["describe", edit({ description: "x" }), new Error("offline"), "Couldn't save the description.", "u/p1.jpg"],
  ] as const)("a failed %s is reported, after the steps that follow it", async (what, input, err, shown, cover) => {
    const fake = fakeDeps({ [what]: err });
    const result = await savePlaylist(input, fake.deps);
    expect(result.error).toBe(shown);
    expect(fake.steps.at(-1)).toMatch(/^describe/);
    expect(result.saved.cover_art_path).toBe(cover === "u/none" ? null : cover);
  });

  it("a failed cover removal keeps the old cover", async () => {
    const fake = fakeDeps({ uncover: new SiteError(500, null) });
    const result = await savePlaylist(edit({ removeCover: true }), fake.deps);
    expect(result).toMatchObject({ error: null, saved: { cover_art_path: "u/p1.jpg" } });
  });
});

describe("the add-tracks selection", () => {
  it("keeps the selection order; reselecting moves a track to the end", () => {
    let selected: string[] = [];
    for (const id of ["A", "B", "C", "A", "A"]) selected = toggleSelection(selected, id);
    expect(selected).toEqual(["B", "C", "A"]);
  });

  it.each([
    [new SiteError(0, null), "Couldn't add tracks. Check your connection and try again."],
    [new SiteError(400, "Too many"), "Too many"],
    [new SiteError(500, null), "Couldn't add tracks. Please try again."],
  ] as const)("a failed add reads %s", (err, shown) => {
    expect(addFailureText(err)).toBe(shown);
  });
});
