import { describe, expect, it } from "vitest";
import { checkAudio, checkText, kindOf } from "./audioCheck";

const bytes = (...parts: (number[] | string)[]) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === "string" ? [...p].map((c) => c.charCodeAt(0)) : p)));
const mp3Frame = [0xff, 0xfb, 0x90, 0x64];
const id3 = (size: number) => bytes("ID3", [4, 0, 0, 0, 0, 0, size]);

describe("telling audio from its bytes", () => {
  it.each([
    ["a WAV header", bytes("RIFF", [0x24, 0, 0, 0], "WAVEfmt "), "WAV"],
    ["a FLAC stream", bytes("fLaC", [0, 0, 0, 0x22]), "FLAC"],
    ["an MP4 audio box", bytes([0, 0, 0, 0x20], "ftypM4A ", [0, 0, 0, 0]), "M4A"],
    ["an MPEG frame", bytes(mp3Frame, [0, 0, 0, 0]), "MP3"],
    ["an MPEG frame after padding", bytes([0, 0, 0], mp3Frame), "MP3"],
    ["text named .mp3", bytes("hello, not a song\n"), null],
    ["a RIFF file that is not WAVE", bytes("RIFF", [0, 0, 0, 0], "AVI LIST"), null],
    ["a frame of a reserved version", bytes([0xff, 0xeb, 0x90, 0x64]), null],
    ["a frame of a reserved rate", bytes([0xff, 0xfb, 0xf0, 0x64]), null],
    ["a PNG", bytes([0x89], "PNG", [0x0d, 0x0a, 0x1a, 0x0a]), null],
  ])("%s reads as %j", (_, data, kind) => expect(kindOf(data)).toBe(kind));

  it.each([
    ["an MP3 behind its ID3 tag", new Blob([id3(4), bytes([1, 2, 3, 4]), bytes(mp3Frame, [0, 0])]), { ok: true, kind: "MP3" }],
    ["an ID3 tag with no audio after it", new Blob([id3(100), bytes([1, 2, 3])]), { ok: false, reason: checkText.notAudio }],
    ["17 bytes of text", new Blob(["just some text.\n\n"]), { ok: false, reason: checkText.notAudio }],
    ["random bytes", new Blob([Uint8Array.from({ length: 2048 }, (_, i) => (i * 97 + 13) % 251)]), { ok: false, reason: checkText.notAudio }],
    ["nothing", new Blob([]), { ok: false, reason: checkText.empty }],
  ])("%s", async (_, file, answer) => expect(await checkAudio(file)).toEqual(answer));
});
