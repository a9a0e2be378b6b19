import { beforeEach, expect, it, vi } from "vitest";
import { deepestFolder, droppedFiles, filesHandedOverEvent, handOverFiles, mostDroppedFiles, takeHandedOverFiles } from "./droppedFiles";

type FakeEntry = { isFile: boolean; isDirectory: boolean; name: string; file?: unknown; createReader?: unknown };

const fileEntry = (name: string): FakeEntry => ({
  isFile: true,
  isDirectory: false,
  name,
  file: (ok: (f: File) => void) => ok(new File(["x"], name, { type: name.endsWith(".mp3") ? "audio/mpeg" : "" })),
});
// A folder whose reader hands its entries over two at a time, as readers do in batches.
const folder = (name: string, children: FakeEntry[]): FakeEntry => ({
  isFile: false,
  isDirectory: true,
  name,
  createReader: () => {
    let at = 0;
    return { readEntries: (ok: (e: FakeEntry[]) => void) => ok(children.slice(at, (at += 2))) };
  },
});
const drop = (...entries: FakeEntry[]) =>
  ({ items: entries.map((e) => ({ webkitGetAsEntry: () => e })), files: [] }) as unknown as DataTransfer;

const names = (files: File[]) => files.map((f) => f.name);

beforeEach(() => void takeHandedOverFiles());

it("walks dropped folders, nested ones and every batch of their readers", async () => {
  const album = folder("Album", [fileEntry("1.mp3"), fileEntry("2.mp3"), fileEntry("cover.jpg"), folder("Disc 2", [fileEntry("3.flac")])]);
  expect(names(await droppedFiles(drop(album, fileEntry("single.wav"))))).toEqual(["1.mp3", "2.mp3", "cover.jpg", "3.flac", "single.wav"]);
});

it("takes the plain file list where the drop has no entries", async () => {
  const files = [new File(["x"], "a.mp3")];
  expect(await droppedFiles({ items: [], files } as unknown as DataTransfer)).toEqual(files);
});

it("stops at its bounds: so many files, so deep", async () => {
  let deep = folder("bottom", [fileEntry("too-deep.mp3")]);
  for (let i = 0; i < deepestFolder; i++) deep = folder(`level ${i}`, [deep]);
  expect(await droppedFiles(drop(deep))).toEqual([]);
  const many = folder("many", Array.from({ length: mostDroppedFiles + 5 }, (_, i) => fileEntry(`${i}.mp3`)));
  expect(await droppedFiles(drop(many))).toHaveLength(mostDroppedFiles);
});

it("hands files to the upload page once, telling a page already open", () => {
  const told = vi.fn();
  window.addEventListener(filesHandedOverEvent, told);
  const file = new File(["x"], "a.mp3");
  handOverFiles([file]);
  expect(told).toHaveBeenCalledTimes(1);
  expect(takeHandedOverFiles()).toEqual([file]);
  expect(takeHandedOverFiles()).toEqual([]);
  window.removeEventListener(filesHandedOverEvent, told);
});
