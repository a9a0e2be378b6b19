// The geometry of the photo crop window: a square the picture always covers.
export const cropWindow = 260;
export const cropOutput = 500;
export const minZoom = 1;
export const maxZoom = 4;

export interface Size {
  w: number;
  h: number;
}
export interface Point {
  x: number;
  y: number;
}

export const baseScale = (size: Size) => cropWindow / Math.min(size.w, size.h);
export const holdZoom = (z: number) => Math.min(maxZoom, Math.max(minZoom, z));

// Holds the offset so that the picture, drawn at `scale`, covers the window.
export function clampOffset(offset: Point, size: Size | null, scale: number): Point {
  if (!size) return offset;
  const hold = (v: number, length: number) => Math.min(0, Math.max(cropWindow - length * scale, v));
  return { x: hold(offset.x, size.w), y: hold(offset.y, size.h) };
}

export function centred(size: Size): Point {
  const b = baseScale(size);
  return { x: (cropWindow - size.w * b) / 2, y: (cropWindow - size.h * b) / 2 };
}

// The zoom and offset after zooming to `wanted` about the window point `p`.
export function zoomAbout(size: Size, offset: Point, zoom: number, wanted: number, p: Point): { zoom: number; offset: Point } {
  const next = holdZoom(wanted);
  const moved = { x: p.x - (p.x - offset.x) * (next / zoom), y: p.y - (p.y - offset.y) * (next / zoom) };
  return { zoom: next, offset: clampOffset(moved, size, baseScale(size) * next) };
}
