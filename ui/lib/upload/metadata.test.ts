// @vitest-environment node
import type { IPicture } from "music-metadata";
import { afterEach, describe, expect, it, vi } from "vitest";
import { chooseCover, formatName, imageKind, readTrackMetadata } from "./metadata";
import { jpegBytes, pngBytes, taggedFlac, taggedMp3 } from "@/testing/audioFiles";

const gif = Uint8Array.from("GIF89a", (c) => c.charCodeAt(0));
const webp = Uint8Array.from("RIFF\0\0\0\0WEBPVP8 ", (c) => c.charCodeAt(0));
const riffWave = Uint8Array.from("RIFF\0\0\0\0WAVEfmt ", (c) => c.charCodeAt(0));
const bmp = Uint8Array.from("BM\0\0", (c) => c.charCodeAt(0));

afterEach(() => vi.unstubAllGlobals());

describe("cover sniffing", () => {
  it.each([
    ["JPEG", jpegBytes, { type: "image/jpeg", extension: "jpg" }],
    ["PNG", pngBytes, { type: "image/png", extension: "png" }],
    ["GIF", gif, { type: "image/gif", extension: "gif" }],
    ["WebP", webp, { type: "image/webp", extension: "webp" }],
    ["a RIFF that is not WebP", riffWave, null],
    ["BMP", bmp, null],
    ["nothing", new Uint8Array(), null],
  ])("%s", (_, data, kind) => {
    expect(imageKind(data)).toEqual(kind);
  });

  const picture = (data: Uint8Array, type?: string, format = "image/jpeg"): IPicture => ({ data, type, format });

  it.each([
    ["a front cover after another picture", [picture(jpegBytes, "Other"), picture(pngBytes, "Cover (front)")], 1],
    ["the first known picture when none is a front cover", [picture(bmp, "Other"), picture(gif, "Artist"), picture(pngBytes)], 1],
    ["a front cover in an unknown format never", [picture(bmp, "Cover (front)"), picture(jpegBytes, "Other")], 1],
    ["nothing when no picture is an image", [picture(bmp, "Cover (front)", "image/png")], null],
    ["nothing without pictures", [], null],
  ])("takes %s", (_, pictures, index) => {
    const chosen = chooseCover(pictures);
    expect(chosen?.picture ?? null).toBe(index === null ? null : pictures[index]);
  });
});

describe("format names", () => {
  it.each([
    ["MPEG", "x.mp3", "MP3"],
    ["MPEG-4", "x.m4a", "M4A"],
    ["M4A/isom/iso2", "x.m4a", "M4A"],
    ["WAVE", "x.wav", "WAV"],
    ["flac", "x.flac", "FLAC"],
    [undefined, "song.Wav", "WAV"],
    ["", "noextension", "NOEXTENSION"],
    [undefined, "", ""],
  ])("container %j of %j reads %j", (container, name, format) => {
    expect(formatName(container, name)).toBe(format);
  });
});

describe("readTrackMetadata", () => {
  it("reads the tags, the technical data and the front cover of a real MP3", async () => {
    vi.stubGlobal("URL", Object.assign(URL, { createObjectURL: vi.fn(() => "blob:cover") }));
    const bytes = taggedMp3({
      title: "Night Drive",
      artist: "The Testers",
      album: "Fixtures",
      year: "2024",
      bpm: "120",
      pictures: [
        { type: 0, mime: "image/jpeg", data: jpegBytes },
        { type: 3, mime: "image/png", data: pngBytes },
      ],
    });
    const read = await readTrackMetadata(new File([bytes], "night.mp3", { type: "audio/mpeg" }));
    expect(read.meta).toEqual({ title: "Night Drive", artist: "The Testers", album: "Fixtures", year: "2024" });
    expect(read.info).toEqual({ format: "MP3", bitrate: 128, duration: 1, bpm: 120 });
    expect(read.coverFile?.name).toBe("cover.png");
    expect(read.coverFile?.type).toBe("image/png");
    expect(new Uint8Array(await read.coverFile!.arrayBuffer())).toEqual(pngBytes);
    expect(read.coverPreview).toBe("blob:cover");
  });

  it("reads a FLAC's duration and comments", async () => {
    const read = await readTrackMetadata(new File([taggedFlac({ title: "Flac Song", year: "1999" }, 3)], "x.flac"));
    expect(read.meta).toEqual({ title: "Flac Song", artist: "", album: "", year: "1999" });
    expect(read.info).toMatchObject({ format: "FLAC", duration: 3, bpm: null });
    expect(read.coverFile).toBeNull();
  });

  it("falls back to the extension, without meta, when the file does not parse", async () => {
    const read = await readTrackMetadata(new File([Uint8Array.of(1, 2, 3)], "broken.Ogg"));
    expect(read).toEqual({ info: { duration: 0, bitrate: 0, format: "OGG", bpm: null }, coverFile: null, coverPreview: null });
  });
});
