// Whether a picked file holds audio in a format the library takes, told from its own bytes (the
// name and the type the system gives it prove nothing): MP3, WAV, FLAC or M4A. A file that passes
// is still refused later when its length cannot be read.
export type AudioKind = "MP3" | "WAV" | "FLAC" | "M4A";

export type AudioCheck = { ok: true; kind: AudioKind } | { ok: false; reason: string };

export const checkText = {
  empty: "The file is empty.",
  notAudio: "It isn't audio in a format Velmor takes (MP3, WAV, M4A or FLAC).",
  unreadable: "Its audio can't be read: the file may be damaged or incomplete.",
  tooLarge: "It's larger than 500 MB.",
  unreadableFile: "The file can't be read.",
} as const;

const ascii = (bytes: Uint8Array, at: number, text: string) => [...text].every((c, i) => bytes[at + i] === c.charCodeAt(0));

// An MPEG audio frame header: the sync bits, and no reserved version, layer, rate or frequency.
export function isMpegFrame(b: Uint8Array, at = 0): boolean {
  if (at + 4 > b.length || b[at] !== 0xff || (b[at + 1]! & 0xe0) !== 0xe0) return false;
  const version = (b[at + 1]! >> 3) & 3;
  const layer = (b[at + 1]! >> 1) & 3;
  const rate = b[at + 2]! >> 4;
  const frequency = (b[at + 2]! >> 2) & 3;
  return version !== 1 && layer !== 0 && rate !== 0 && rate !== 15 && frequency !== 3;
}

// The length of an ID3v2 tag at the start, header included, or 0 without one.
export function id3Length(b: Uint8Array): number {
  if (b.length < 10 || !ascii(b, 0, "ID3")) return 0;
  const size = ((b[6]! & 0x7f) << 21) | ((b[7]! & 0x7f) << 14) | ((b[8]! & 0x7f) << 7) | (b[9]! & 0x7f);
  const footer = (b[5]! & 0x10) !== 0 ? 10 : 0;
  return 10 + size + footer;
}

// The kind that bytes at the start of the audio (after any ID3 tag) show, or null.
export function kindOf(b: Uint8Array): AudioKind | null {
  if (b.length >= 12 && ascii(b, 0, "RIFF") && ascii(b, 8, "WAVE")) return "WAV";
  if (b.length >= 4 && ascii(b, 0, "fLaC")) return "FLAC";
  if (b.length >= 12 && ascii(b, 4, "ftyp")) return "M4A";
  // A stream may begin a few padding bytes before its first frame.
  for (let at = 0; at < Math.min(b.length - 3, 64); at++) if (isMpegFrame(b, at)) return "MP3";
  return null;
}

const headBytes = 4096;

// A slice's bytes; through a reader where the engine's Blob has no arrayBuffer.
async function bytesAt(file: Blob, from: number, count: number): Promise<Uint8Array> {
  const part = file.slice(from, from + count);
  if (typeof part.arrayBuffer === "function") return new Uint8Array(await part.arrayBuffer());
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(part);
  });
}

export async function checkAudio(file: Blob): Promise<AudioCheck> {
  if (file.size === 0) return { ok: false, reason: checkText.empty };
  let head: Uint8Array;
  try {
    head = await bytesAt(file, 0, headBytes);
    const tag = id3Length(head);
    if (tag > 0) {
      if (tag >= file.size) return { ok: false, reason: checkText.notAudio };
      head = await bytesAt(file, tag, headBytes);
    }
  } catch {
    return { ok: false, reason: checkText.unreadableFile };
  }
  const kind = kindOf(head);
  return kind ? { ok: true, kind } : { ok: false, reason: checkText.notAudio };
}
