import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

// A mono 16-bit PCM WAV tone.
export function wavTone(seconds: number, hz = 440, rate = 44_100): Buffer {
  const samples = Math.round(seconds * rate);
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) data.writeInt16LE(Math.round(Math.sin((2 * Math.PI * hz * i) / rate) * 12_000), i * 2);
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVE", 8);
  header.write("fmt ", 12);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

// A mono 16-bit PCM WAV of several tones at once, each [hz, level of full scale].
export function wavMix(seconds: number, tones: [number, number][], rate = 44_100): Buffer {
  const out = wavTone(seconds, 440, rate);
  const samples = Math.round(seconds * rate);
  for (let i = 0; i < samples; i++) {
    let v = 0;
    for (const [hz, level] of tones) v += level * Math.sin((2 * Math.PI * hz * i) / rate);
    out.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(v * 32767))), 44 + i * 2);
  }
  return out;
}

// A tone in a compressed format, encoded by the build's velmor_tone_file (tests/decoder): FLAC,
// MP3 with its LAME tag, AAC in MP4 with its edit list, Ogg Vorbis. Mono at 44.1 kHz, 0.4 of full
// scale.
export function encodedTone(format: "wav" | "flac" | "mp3" | "m4a" | "ogg", seconds: number, hz: number): Buffer {
  const binary = process.env.VELMOR_BINARY;
  if (!binary) throw new Error("VELMOR_BINARY names the program; its build holds tests/velmor_tone_file");
  const tool = path.join(path.dirname(binary), "tests", "velmor_tone_file");
  const dir = mkdtempSync(path.join(tmpdir(), "velmor-tone-"));
  try {
    const file = path.join(dir, `tone.${format}`);
    execFileSync(tool, [format, String(seconds), String(hz), file]);
    return readFileSync(file);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
