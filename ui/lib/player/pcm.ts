// Decoded audio as the loopback server answers it ("/d/{token}", src/playback/pcm_wire.hpp): a
// track's stream decoded by the program, handed over in blocks of 32-bit float stereo at the
// page's own sample rate, from any frame and at any tempo (the pitch kept).

export const pcmHeadBytes = 48;
export const maxBlockFrames = 262_144;
export const minTempo = 0.25;
export const maxTempo = 4;
// The voices a page may have at once: the track that plays, the one that follows, one being left.
export const laneCount = 4;

const magic = 0x4d435056; // "VPCM", little-endian

export interface PcmBlock {
  rate: number;
  frames: number;
  // The track's frame (at `rate`) the block starts at, and the one after it.
  from: number;
  next: number;
  end: boolean;
  // The track's length in seconds as far as the decoder knows it; 0 when it does not.
  duration: number;
  left: Float32Array<ArrayBuffer>;
  right: Float32Array<ArrayBuffer>;
}

export interface BlockQuery {
  lane: number;
  rate: number;
  from: number;
  frames: number;
  tempo: number;
}

// The decoded route of a stream the program opened ("http://127.0.0.1:port/s/token"); null for
// any other address.
export function decodedBase(streamUrl: string): string | null {
  const m = /^(http:\/\/127\.0\.0\.1:\d{1,5})\/s\/([A-Za-z0-9_-]{16,64})$/.exec(streamUrl);
  return m ? `${m[1]}/d/${m[2]}` : null;
}

export const clampTempo = (tempo: number) => (Number.isFinite(tempo) && tempo > 0 ? Math.min(maxTempo, Math.max(minTempo, tempo)) : 1);

export function blockUrl(base: string, q: BlockQuery): string {
  const frames = Math.max(1, Math.min(maxBlockFrames, Math.round(q.frames)));
  return `${base}?lane=${q.lane}&rate=${q.rate}&from=${Math.max(0, Math.round(q.from))}&frames=${frames}&tempo=${clampTempo(q.tempo)}`;
}

// The block in `bytes`; throws on anything that is not one.
export function parseBlock(bytes: ArrayBuffer): PcmBlock {
  if (bytes.byteLength < pcmHeadBytes) throw new Error("a short block");
  const view = new DataView(bytes);
  const channels = view.getUint32(4, true);
  const rate = view.getUint32(8, true);
  const frames = view.getUint32(12, true);
  if (view.getUint32(0, true) !== magic || channels !== 2 || frames > maxBlockFrames) throw new Error("not a block");
  if (bytes.byteLength !== pcmHeadBytes + frames * 8) throw new Error("a block of the wrong length");
  const from = Number(view.getBigUint64(16, true));
  const next = Number(view.getBigUint64(24, true));
  const flags = view.getUint32(32, true);
  const duration = view.getFloat64(40, true);
  const samples = new Float32Array(bytes, pcmHeadBytes, frames * 2);
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  for (let i = 0; i < frames; i++) {
    left[i] = samples[2 * i];
    right[i] = samples[2 * i + 1];
  }
  return { rate, frames, from, next, end: (flags & 1) !== 0, duration: Number.isFinite(duration) && duration > 0 ? duration : 0, left, right };
}

// A block as the server would send it, for the tests.
export function encodeBlock(b: Omit<PcmBlock, "left" | "right"> & { left?: Float32Array; right?: Float32Array }): ArrayBuffer {
  const bytes = new ArrayBuffer(pcmHeadBytes + b.frames * 8);
  const view = new DataView(bytes);
  view.setUint32(0, magic, true);
  view.setUint32(4, 2, true);
  view.setUint32(8, b.rate, true);
  view.setUint32(12, b.frames, true);
  view.setBigUint64(16, BigInt(b.from), true);
  view.setBigUint64(24, BigInt(b.next), true);
  view.setUint32(32, b.end ? 1 : 0, true);
  view.setFloat64(40, b.duration, true);
  const samples = new Float32Array(bytes, pcmHeadBytes, b.frames * 2);
  for (let i = 0; i < b.frames; i++) {
    samples[2 * i] = b.left?.[i] ?? 0;
    samples[2 * i + 1] = b.right?.[i] ?? 0;
  }
  return bytes;
}
