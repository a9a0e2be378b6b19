import { describe, expect, it } from "vitest";
import { formatBytes, nameWithoutExtension, plainObjectExtension } from "./names";

describe("formatBytes", () => {
  it.each([
    [0, "0 KB"],
    [511, "0 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [10_485_759, "10.0 MB"],
    [10_485_760, "10 MB"],
    [524_288_000, "500 MB"],
    [1_073_741_824, "1.00 GB"],
  ])("%d bytes read %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe("file-name rules", () => {
  it.each([
    ["song.MP3", "mp3"],
    ["README", "readme"],
    ["ends in.", "mp3"],
    ["take#2.fl?ac", "flac"],
    ["a.b.c#?", "c"],
    ["rip.#?", "mp3"],
  ])("a plain object named %j gets the extension %j", (name, extension) => {
    expect(plainObjectExtension(name)).toBe(extension);
  });

  it.each([
    ["Song.mp3", "Song"],
    ["live.at.home.flac", "live.at.home"],
    ["no extension", "no extension"],
    ["trailing dot.", "trailing dot."],
    [".mp3", ""],
  ])("the title of %j falls back to %j", (name, title) => {
    expect(nameWithoutExtension(name)).toBe(title);
  });
});
