// The content fingerprint of an audio file: SHA-256 over the whole file when it is small, else
// over its head, its tail and its size, so a large file is never read whole.
import { releaseBytes } from "./release";

export const wholeFileLimit = 8_388_608;
export const headTailLength = 4_194_304;

export async function contentFingerprint(file: Blob): Promise<Uint8Array> {
  const size = file.size;
  let bytes: Uint8Array<ArrayBuffer>;
  if (size <= wholeFileLimit) {
    bytes = new Uint8Array(await file.arrayBuffer());
  } else {
    const head = new Uint8Array(await file.slice(0, headTailLength).arrayBuffer());
    const tail = new Uint8Array(await file.slice(size - headTailLength).arrayBuffer());
    const sizeText = new TextEncoder().encode(String(size));
    bytes = new Uint8Array(head.length + tail.length + sizeText.length);
    bytes.set(head, 0);
    bytes.set(tail, head.length);
    bytes.set(sizeText, head.length + tail.length);
    releaseBytes(head);
    releaseBytes(tail);
  }
  try {
    return new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  } finally {
    releaseBytes(bytes);
  }
}

export function toHex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}
