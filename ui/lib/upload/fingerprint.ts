// The content fingerprint of an audio file: SHA-256 over the whole file when it is small, else
// over its head, its tail and its size, so a large file is never read whole.
import { releaseBytes } from "./release";

export const wholeFileLimit = 8_388_608;
export const headTailLength = 4_194_304;

export async function contentFingerprint(file: Blob): Promise<Uint8Array> {
  const size = file.size;
  // A large file's head, tail and size are read as one blob, straight into the buffer hashed.
  const hashed =
    size <= wholeFileLimit ? file : new Blob([file.slice(0, headTailLength), file.slice(size - headTailLength), String(size)]);
  const bytes = new Uint8Array(await hashed.arrayBuffer());
  try {
    return new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  } finally {
    releaseBytes(bytes);
  }
}

export function toHex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}
