import { describe, expect, it, vi } from "vitest";
import type { ImportedFile } from "@/lib/commands";
import { findImportedTracks, type ImportedReads, type ImportedRow } from "./importedTracks";

const row = (id: string, created_at: string, original_filename = `${id}.mp3`, file_size = 10): ImportedRow => ({
  id, title: id, artist: null, original_filename, file_size, created_at,
});
const file = (path: string, trackId: string | null, name = path, size = 10): ImportedFile => ({ path, name, size, trackId });

function reads(files: ImportedFile[], library: ImportedRow[]): ImportedReads & { [K in "byIds" | "byNames" | "between"]: ReturnType<typeof vi.fn> } {
  return {
    files: async () => files,
    byIds: vi.fn(async (ids: string[]) => library.filter((r) => ids.includes(r.id))),
    byNames: vi.fn(async (names: string[]) => library.filter((r) => names.includes(r.original_filename))),
    between: vi.fn(async (from: string, to: string) => library.filter((r) => r.created_at >= from && r.created_at <= to)),
  };
}

describe("findImportedTracks", () => {
  it("asks for ids 100 at a time and names 50 at a time", async () => {
    const files = [
      ...Array.from({ length: 150 }, (_, i) => file(`/m/${i}`, `t${i}`)),
      ...Array.from({ length: 60 }, (_, i) => file(`/n/${i}`, null, `n${i}.mp3`)),
    ];
    const r = reads(files, []);
    expect(await findImportedTracks(r)).toEqual([]);
    expect(r.byIds.mock.calls.map((c) => c[0].length)).toEqual([100, 50]);
    expect(r.byNames.mock.calls.map((c) => c[0].length)).toEqual([50, 10]);
    expect(r.between).not.toHaveBeenCalled();
  });

  it("matches names with their size, adds neighbours in time, and lists newest first", async () => {
    const library = [
      row("a", "2026-01-01T10:00:00.000Z"),
      row("b", "2026-01-01T10:05:00.000Z", "song.mp3", 42),
      row("other-size", "2026-01-01T10:06:00.000Z", "song.mp3", 7),
      row("near", "2026-01-01T10:14:00.000Z"),
      row("early", "2026-01-01T09:59:00.000Z"),
      row("too-early", "2026-01-01T09:58:59.000Z"),
      row("too-late", "2026-01-01T10:15:00.001Z"),
    ];
    const r = reads([file("/m/a", "a"), file("/m/gone", "deleted"), file("/m/song", null, "song.mp3", 42)], library);
    const found = await findImportedTracks(r);
    expect(found.map((t) => [t.id, t.path])).toEqual([
      ["near", null],
      ["other-size", null],
      ["b", "/m/song"],
      ["a", "/m/a"],
      ["early", null],
    ]);
    expect(r.between).toHaveBeenCalledWith("2026-01-01T09:59:00.000Z", "2026-01-01T10:15:00.000Z");
  });

  it("counts a failed read as no rows", async () => {
    const r = reads([file("/m/a", "a")], [row("a", "2026-01-01T10:00:00.000Z")]);
    r.between.mockRejectedValue(new Error("offline"));
    expect((await findImportedTracks(r)).map((t) => t.id)).toEqual(["a"]);
  });
});
