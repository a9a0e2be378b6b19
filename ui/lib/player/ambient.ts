// Background colours of the full-screen player, taken from the cover.
export const defaultAmbient: [string, string, string] = ["38,38,42", "30,30,34", "24,24,28"];

export function toAmbientRgb(r: number, g: number, b: number): string {
  const m = Math.max(r, g, b);
  if (m < 8) return "34,34,36";
  const scale = Math.min(110, Math.max(38, 0.55 * m)) / m;
  return [r, g, b].map((c) => Math.round(c * scale)).join(",");
}

type Rgb = [number, number, number];

// Pixels of a 48 × 48 RGBA image; only those with alpha ≥ 128 count.
export function dominantColour(pixels: Uint8ClampedArray, size: number, x0: number, y0: number, block: number): Rgb | null {
  const counts = new Array<number>(512).fill(0);
  const sums = Array.from({ length: 512 }, () => [0, 0, 0]);
  let total = 0;
  for (let y = y0; y < Math.min(size, y0 + block); y++) {
    for (let x = x0; x < Math.min(size, x0 + block); x++) {
      const at = (y * size + x) * 4;
      if (pixels[at + 3] < 128) continue;
      const [r, g, b] = [pixels[at], pixels[at + 1], pixels[at + 2]];
      const key = ((r >> 5) << 6) | ((g >> 5) << 3) | (b >> 5);
      counts[key]++;
      sums[key][0] += r;
      sums[key][1] += g;
      sums[key][2] += b;
      total++;
    }
  }
  if (total === 0) return null;
  const average = (k: number): Rgb => [sums[k][0] / counts[k], sums[k][1] / counts[k], sums[k][2] / counts[k]];
  let common = -1;
  let coloured = -1;
  for (let k = 0; k < 512; k++) {
    if (counts[k] === 0) continue;
    if (common < 0 || counts[k] > counts[common]) common = k;
    const avg = average(k);
    const dark = Math.max(...avg) < 40;
    const light = Math.min(...avg) > 225;
    if (!dark && !light && (coloured < 0 || counts[k] > counts[coloured])) coloured = k;
  }
  return average(coloured >= 0 && counts[coloured] >= 0.08 * total ? coloured : common);
}

export function coverColours(pixels: Uint8ClampedArray, size = 48): [string, string, string] | null {
  const half = size / 2;
  const blocks = [dominantColour(pixels, size, 0, 0, half), dominantColour(pixels, size, half / 2, half / 2, half), dominantColour(pixels, size, half, half, half)];
  const fallback = blocks[1] ?? blocks[0] ?? blocks[2];
  if (fallback) return blocks.map((c) => toAmbientRgb(...(c ?? fallback))) as [string, string, string];
  let n = 0;
  const sum = [0, 0, 0];
  for (let at = 0; at < pixels.length; at += 4) {
    if (pixels[at + 3] < 128) continue;
    n++;
    for (let c = 0; c < 3; c++) sum[c] += pixels[at + c];
  }
  if (n === 0) return null;
  const avg = toAmbientRgb(sum[0] / n, sum[1] / n, sum[2] / n);
  return [avg, avg, avg];
}

const colourCache = new Map<string, [string, string, string]>();

function loadImage(url: string, anonymous: boolean): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    if (anonymous) img.crossOrigin = "anonymous";
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error("image did not load"));
    img.src = url;
  });
}

function pixelsOf(img: HTMLImageElement): Uint8ClampedArray {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = 48;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("no canvas");
  ctx.drawImage(img, 0, 0, 48, 48);
  return ctx.getImageData(0, 0, 48, 48).data;
}

export async function ambientColours(url: string): Promise<[string, string, string]> {
  const cached = colourCache.get(url);
  if (cached) return cached;
  let pixels: Uint8ClampedArray;
  try {
    try {
      pixels = pixelsOf(await loadImage(url, false));
    } catch {
      // A tainted canvas: ask again with anonymous cross-origin access.
      pixels = pixelsOf(await loadImage(`${url}${url.includes("?") ? "&" : "?"}ambient=1`, true));
    }
  } catch (error) {
    console.warn("[ambient] cover unreadable", error);
    return defaultAmbient;
  }
  const colours = coverColours(pixels);
  if (!colours) {
    console.warn("[ambient] no opaque pixels");
    return defaultAmbient;
  }
  colourCache.set(url, colours);
  return colours;
}
