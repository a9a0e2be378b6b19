// Small tagged audio files made in memory, for tests of the tag reader and the upload road.

export interface Picture {
  // ID3 picture type: 3 is "Cover (front)", 0 is "Other".
  type: number;
  mime: string;
  data: Uint8Array;
}

export interface Tags {
  title?: string;
  artist?: string;
  album?: string;
  year?: string;
  bpm?: string;
  pictures?: Picture[];
}

const latin1 = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0) & 0xff);

function concat(parts: Uint8Array[]): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

function be32(n: number) {
  return Uint8Array.of(n >>> 24, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff);
}

function le32(n: number) {
  return Uint8Array.of(n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, n >>> 24);
}

function frame(id: string, body: Uint8Array) {
  return concat([latin1(id), be32(body.length), Uint8Array.of(0, 0), body]);
}

const textFrame = (id: string, text: string) => frame(id, concat([Uint8Array.of(0), latin1(text)]));

// An ID3v2.3 tag followed by silent 128 kbit/s MPEG-1 layer III frames at 44.1 kHz.
export function taggedMp3(tags: Tags, frames = 40): Uint8Array<ArrayBuffer> {
  const frames3 = [
    tags.title !== undefined && textFrame("TIT2", tags.title),
    tags.artist !== undefined && textFrame("TPE1", tags.artist),
    tags.album !== undefined && textFrame("TALB", tags.album),
    tags.year !== undefined && textFrame("TYER", tags.year),
    tags.bpm !== undefined && textFrame("TBPM", tags.bpm),
    ...(tags.pictures ?? []).map((p) =>
      frame("APIC", concat([Uint8Array.of(0), latin1(p.mime), Uint8Array.of(0, p.type, 0), p.data])),
    ),
  ].filter((f) => f !== false);
  const body = concat(frames3);
  const size = body.length;
  const syncsafe = Uint8Array.of((size >> 21) & 0x7f, (size >> 14) & 0x7f, (size >> 7) & 0x7f, size & 0x7f);
  const header = concat([latin1("ID3"), Uint8Array.of(3, 0, 0), syncsafe]);
  const audioFrame = new Uint8Array(417);
  audioFrame.set([0xff, 0xfb, 0x90, 0x64]);
  return concat([header, body, ...Array.from({ length: frames }, () => audioFrame)]);
}

// A FLAC stream of only its metadata: STREAMINFO for `seconds` of 44.1 kHz stereo and the tags.
export function taggedFlac(tags: Tags, seconds = 3): Uint8Array<ArrayBuffer> {
  const rate = 44_100;
  const samples = rate * seconds;
  const info = new Uint8Array(34);
  info.set([0x10, 0x00, 0x10, 0x00]); // block sizes 4096
  // sample rate (20 bits), channels - 1 (3 bits), bits per sample - 1 (5 bits), samples (36 bits)
  info[10] = rate >> 12;
  info[11] = (rate >> 4) & 0xff;
  info[12] = ((rate & 0x0f) << 4) | (1 << 1) | 0; // 2 channels, top bit of (16 - 1)
  info[13] = (15 << 4) | 0; // rest of bits per sample, samples' top 4 bits
  info.set(be32(samples), 14);
  const comments = [
    tags.title !== undefined && `TITLE=${tags.title}`,
    tags.artist !== undefined && `ARTIST=${tags.artist}`,
    tags.album !== undefined && `ALBUM=${tags.album}`,
    tags.year !== undefined && `DATE=${tags.year}`,
  ].filter((c): c is string => c !== false);
  const encode = (s: string) => new TextEncoder().encode(s);
  const vendor = encode("velmor tests");
  const vorbis = concat([le32(vendor.length), vendor, le32(comments.length), ...comments.flatMap((c) => [le32(encode(c).length), encode(c)])]);
  const block = (last: boolean, type: number, body: Uint8Array) =>
    concat([Uint8Array.of((last ? 0x80 : 0) | type, body.length >> 16, (body.length >> 8) & 0xff, body.length & 0xff), body]);
  return concat([latin1("fLaC"), block(false, 0, info), block(true, 4, vorbis)]);
}

// A 1 by 1 pixel PNG.
export const pngBytes = Uint8Array.from(
  atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="),
  (c) => c.charCodeAt(0),
);
export const jpegBytes = Uint8Array.of(0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0);
