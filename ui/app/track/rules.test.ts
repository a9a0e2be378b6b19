import { describe, expect, it } from "vitest";
import { digitsOnly, editBody, initialFields, pathExtension } from "./rules";

describe("track editor rules", () => {
  it.each([
    ["19a99x7", 4, "1999"],
    ["1234", 3, "123"],
    ["", 4, ""],
    ["١٢٣", 4, ""],
  ])("%j in a %s-digit field leaves %j", (typed, max, kept) => expect(digitsOnly(typed, max)).toBe(kept));

  const row = { title: "Old", artist: null, album: "A", year: 1999, bpm: null };
  it.each([
    ["empty year and BPM are left out", { ...initialFields(row), year: "", bpm: "" }, "c.jpg", "c.jpg", false, { title: "Old", artist: "", album: "A" }],
    ["numbers are sent as integers", { ...initialFields(row), year: "2024", bpm: "120" }, null, null, false, { title: "Old", artist: "", album: "A", year: 2024, bpm: 120 }],
    ["a changed cover is sent", initialFields(row), "new.png", "old.png", false, { title: "Old", artist: "", album: "A", year: 1999, cover_art_path: "new.png" }],
    ["a removed cover is sent as null", initialFields(row), null, "old.png", false, { title: "Old", artist: "", album: "A", year: 1999, cover_art_path: null }],
    ["before a download any cover is sent", initialFields(row), "c.jpg", "c.jpg", true, { title: "Old", artist: "", album: "A", year: 1999, cover_art_path: "c.jpg" }],
    ["before a download no cover, none sent", initialFields(row), null, null, true, { title: "Old", artist: "", album: "A", year: 1999 }],
  ])("%s", (_, fields, cover, stored, always, body) => expect(editBody(fields, cover, stored, always)).toEqual(body));

  it.each([
    ["u/t.mp3", "mp3"],
    ["u/web/t.m4a", "m4a"],
    ["u/t", "mp3"],
  ])("stored path %j downloads as .%s", (path, ext) => expect(pathExtension(path)).toBe(ext));
});
