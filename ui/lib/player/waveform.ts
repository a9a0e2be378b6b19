// Waveform points: 1 to 1,000 integers from 0 to 255, read from the site, computed in the page when
// the site has none, and drawn as bars.
import { site } from "@/lib/site";

export const waveformPointCount = 300;
export const waveformCacheSize = 30;
// Larger files are not downloaded whole to draw their waveform.
export const waveformMaxBytes = 157_286_400;

export function isValidWaveform(value: unknown): value is number[] {
  return (
    Array.isArray(value) &&
    value.length >= 1 &&
    value.length <= 1000 &&
    value.every((v) => Number.isInteger(v) && v >= 0 && v <= 255)
  );
}

// The range of values bar (or point) i of `count` covers, out of `n`.
export function bucket(i: number, count: number, n: number): [number, number] {
  const start = Math.floor((i / count) * n);
  return [start, Math.max(start + 1, Math.floor(((i + 1) / count) * n))];
}

// Peaks of the given channels (of equal length) as points 0..255, normalised to the loudest.
export function peakPoints(channels: Float32Array[], count = waveformPointCount): number[] {
  const length = channels[0]?.length ?? 0;
  if (length === 0) return [];
  const n = Math.min(count, length);
  const peaks = Array.from({ length: n }, (_, i) => {
    const [start, end] = bucket(i, n, length);
    let peak = 0;
    for (const channel of channels) for (let s = start; s < end; s++) peak = Math.max(peak, Math.abs(channel[s]));
    return peak;
  });
  const top = Math.max(...peaks) || 1;
  return peaks.map((p) => Math.round((p / top) * 255));
}

export async function computeWaveformPoints(bytes: ArrayBuffer, count = waveformPointCount): Promise<number[]> {
  const ctx = new OfflineAudioContext(1, 1, 44100);
  const audio = await ctx.decodeAudioData(bytes);
  const channels = [audio.getChannelData(0)];
  if (audio.numberOfChannels > 1) channels.push(audio.getChannelData(1));
  return peakPoints(channels, count);
}

export interface Bar {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Bars 2 px wide every 3 px, centred vertically, for values normalised to the largest.
export function waveformBars(values: readonly number[], width: number, height: number): Bar[] {
  const n = values.length;
  if (n === 0) return [];
  const top = Math.max(...values);
  const norm = top > 0 ? values.map((v) => v / top) : values.map(() => 0);
  const count = Math.max(1, Math.floor(width / 3));
  return Array.from({ length: count }, (_, i) => {
    const [start, end] = bucket(i, count, n);
    const v = Math.max(...norm.slice(start, Math.min(end, n)), 0);
    const h = Math.max(1, v * height);
    return { x: 3 * i, y: (height - h) / 2, width: 2, height: h };
  });
}

// A site answer that is missing, refused or malformed gives null.
export async function readWaveform(trackId: string, signal?: AbortSignal): Promise<number[] | null> {
  try {
    const body = await site.getWaveform(trackId);
    if (signal?.aborted) return null;
    return isValidWaveform(body?.points) ? body.points : null;
  } catch {
    return null;
  }
}

export async function postWaveform(trackId: string, points: number[]): Promise<void> {
  if (!isValidWaveform(points)) return;
  try {
    await site.saveWaveform(trackId, points);
  } catch {
    // the next listener computes them again
  }
}

// Amplitude values (points ÷ 255) by track id; the oldest insert leaves first.
export class WaveformCache {
  private entries = new Map<string, number[]>();
  constructor(private readonly limit = waveformCacheSize) {}
  get(trackId: string): number[] | undefined {
    return this.entries.get(trackId);
  }
  set(trackId: string, values: number[]): void {
    this.entries.delete(trackId);
    this.entries.set(trackId, values);
    if (this.entries.size > this.limit) this.entries.delete(this.entries.keys().next().value as string);
  }
}

export const waveformCache = new WaveformCache();

// Reads a response body, refusing one above the size limit before or while it arrives.
export async function boundedBytes(response: Response, limit = waveformMaxBytes): Promise<ArrayBuffer> {
  const announced = Number(response.headers.get("content-length") ?? NaN);
  if (announced > limit) throw new Error("too large");
  if (!response.body) return response.arrayBuffer();
  const reader = response.body.getReader();
  const parts: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > limit) {
      await reader.cancel();
      throw new Error("too large");
    }
    parts.push(value);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out.buffer;
}
