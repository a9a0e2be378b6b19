import { describe, expect, it } from "vitest";
import { infoFacts } from "./TrackInfoDialog";
import { ownerLabel, pendingBody, sharedFacts } from "./SharedWithYouSection";
import {
  countText, downloadName, durationText, filterTracks, formatExtension, formatLabel, narrowingFilter, objectExtension, sizeText, sortTracks, type SortKey,
} from "./format";

describe("library texts", () => {
  it.each([
    [100_000, "en-US", "100,000"],
    [100_000, "de-DE", "100.000"],
    [100_000, "fr-FR", "100\u202f000"],
    [999, "en-US", "999"],
    [1_234_567, "en-IN", "12,34,567"],
  ])("the count %s reads in %s as %j", (count, locale, shown) => expect(countText(count, locale)).toBe(shown));

  it.each([
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [512, "1 KB"],
    [5_452_595, "5.2 MB"],
    [0, ""],
    [null, ""],
  ])("size %s reads %j", (bytes, shown) => expect(sizeText(bytes)).toBe(shown));

  it.each([
    [125, "2:05"],
    [59, "0:59"],
    [3600, "60:00"],
    [0, ""],
    [null, ""],
  ])("duration %s reads %j", (seconds, shown) => expect(durationText(seconds)).toBe(shown));

  it.each([
    ["MPEG", "MP3", "mp3"],
    ["mp3", "MP3", "mp3"],
    ["WAVE", "WAV", "wav"],
    ["audio/x-wav", "WAV", "wav"],
    ["FLAC", "FLAC", "flac"],
    ["M4A/isom/iso2", "M4A", "m4a"],
    ["MPEG-4", "M4A", "m4a"],
    ["Ogg", "OGG", "ogg"],
    ["AIFF", "AIFF", "aiff"],
    ["weird/x", "WEIRD", "weird"],
    ["", "", "mp3"],
    [null, "", "mp3"],
  ])("the format %j reads %j and saves as .%s", (format, label, extension) => {
    expect(formatLabel(format)).toBe(label);
    expect(formatExtension(format)).toBe(extension);
  });

  it.each([
    ["Night Drive", "MP3", "Night Drive.mp3"],
    ["Song", "MPEG", "Song.mp3"],
    ["Song", null, "Song.mp3"],
    [null, "FLAC", "track.flac"],
    ["", "WAV", "track.wav"],
  ])("download of %j in %j is named %j", (title, format, name) => expect(downloadName(title, format)).toBe(name));

  it.each([
    ["cover.PNG", "jpg", "png"],
    ["cover.", "jpg", "jpg"],
    ["VERSION", "mp3", "version"],
    ["take.2.FLAC", "mp3", "flac"],
    ["x.mp3/../../evil", "mp3", "evil"],
    ["a.j p?g#x", "jpg", "jpgx"],
    ["a.abcdefghijkl", "mp3", "abcdefgh"],
    ["a.../", "jpg", "jpg"],
  ])("picked file %j gives the object extension %j → %j", (name, fallback, ext) =>
    expect(objectExtension(name, fallback as "jpg" | "mp3")).toBe(ext));
});

type Row = { id: string; title: string | null; artist: string | null; album?: string; duration: number | null; bpm: number | null; created_at: string };
const rows: Row[] = [
  { id: "c", title: "Cobalt", artist: "Zed", duration: 200, bpm: null, created_at: "2026-02-03T00:00:00Z" },
  { id: "b", title: null, artist: "abc Band", duration: null, bpm: 90, created_at: "2026-02-02T00:00:00Z" },
  { id: "a", title: "Amber", artist: null, album: "ABC album", duration: 100, bpm: 128, created_at: "2026-02-01T00:00:00Z" },
  { id: "d", title: "Dusk", artist: "Abcde", duration: 100, bpm: 90, created_at: "2026-02-01T00:00:00Z" },
];
const ids = (list: readonly Row[]) => list.map((r) => r.id).join("");

describe("ordering the library", () => {
  it.each<[SortKey | "other", string]>([
    ["date_desc", "cbad"],
    ["other", "cbad"],
    ["date_asc", "adbc"],
    ["title", "bacd"],
    ["artist", "abdc"],
    ["duration", "badc"],
    ["bpm", "abdc"],
  ])("sort %s gives %s, ties in the working order", (key, order) => expect(ids(sortTracks(rows, key))).toBe(order));

  it.each([
    ["  ABC ", "bd"],
    ["amber", "a"],
    ["   ", "cbad"],
    ["", "cbad"],
    ["album", ""],
  ])("search %j shows %j (title and artist only)", (search, shown) => expect(ids(filterTracks(rows, search))).toBe(shown));

  it("narrows as the text grows and starts over when it shrinks, changes or the list changes", () => {
    const filter = narrowingFilter<Row>();
    const others = rows.slice(0, 2);
    const steps: [readonly Row[], string][] = [
      [rows, "a"], [rows, "ab"], [rows, "abc"], [rows, "ab"], [rows, "am"], [rows, " AMB"], [others, "amb"], [rows, "amb"], [rows, ""], [rows, "d"],
    ];
    for (const [list, search] of steps) expect(ids(filter(list, search)), `${search} in ${list.length}`).toBe(ids(filterTracks(list, search)));
  });

  // A new order while a search stands: the same tracks in another list, whose keys must follow it.
  it("keeps a search's matches in each new order of the same tracks", () => {
    const filter = narrowingFilter<Row>();
    const shown = (["date_desc", "title", "artist", "date_desc"] as const).flatMap((key) => {
      const list = sortTracks(rows, key);
      return [key, ids(filter(list, "d")), ids(filter(list, "du"))];
    });
    expect(shown).toEqual(["date_desc", "cbd", "d", "title", "bcd", "d", "artist", "bdc", "d", "date_desc", "cbd", "d"]);
  });
});

describe("dialog facts", () => {
  const labels = (facts: { label: string }[]) => facts.map((f) => f.label);

  it("names the file from the title and format when the original name is missing, and leaves out empty facts", () => {
    expect(infoFacts({ title: "Song", format: "MPEG" })).toEqual([
      { label: "Filename", value: "Song.mp3" },
      { label: "Title", value: "Song" },
      { label: "Format", value: "MP3" },
    ]);
    expect(labels(infoFacts({ format: "WAV", file_size: 2048 }))).toEqual(["Format", "File size"]);
  });

  it.each([
    [127, "text-red-400"],
    [128, "text-yellow-300"],
    [255, "text-yellow-300"],
    [256, "text-green-400"],
  ])("a bitrate of %s is coloured %s", (bitrate, colour) =>
    expect(infoFacts({ bitrate }).find((f) => f.label === "Bitrate")).toEqual({ label: "Bitrate", value: `${bitrate} kbps`, className: colour }));

  it.each([
    [{ owner_username: "mia", owner_display_name: "Mia" }, "@mia"],
    [{ owner_username: null, owner_display_name: "Mia" }, "Mia"],
    [{ owner_username: "", owner_display_name: "" }, "Someone"],
  ])("owner %j is labelled %j", (owner, label) => expect(ownerLabel(owner)).toBe(label));

  it("shows a shared track's facts and replaces the app phrase once", () => {
    const item = {
      share_id: "s", shared_at: "2026-02-01T00:00:00Z", owner_username: null, owner_display_name: null,
      track: { id: "t", title: "T", artist: null, album: null, storage_path: "x", format: "flac", duration: 0, cover_art_path: null, encryption_version: 1, web_storage_path: null },
    };
    expect(labels(sharedFacts(item))).toEqual(["Shared by", "Format", "Encryption", "Shared"]);
    expect(pendingBody("It plays in the Velmor iOS app. plays in the Velmor iOS app")).toBe("It plays in the Velmor app. plays in the Velmor iOS app");
    expect(pendingBody("Other text")).toBe("Other text");
  });
});
