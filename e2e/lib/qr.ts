// A code image on the page read as a phone's camera would: its pixels taken in the page, decoded here.
import jsQR from "jsqr";

export interface Pixels {
  width: number;
  height: number;
  data: number[];
}

// A page script answering the pixels of the image the expression finds, or null until it has loaded.
export const imagePixelsScript = (findImage: string) => `
  const img = ${findImage};
  if (!img || !img.complete || img.naturalWidth === 0) return null;
  const canvas = document.createElement("canvas");
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const context = canvas.getContext("2d");
  context.drawImage(img, 0, 0);
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
  return { width: pixels.width, height: pixels.height, data: Array.from(pixels.data) };`;

export function readQr(image: Pixels | null): string | null {
  if (!image) return null;
  return jsQR(Uint8ClampedArray.from(image.data), image.width, image.height)?.data ?? null;
}
