// The page's collector frees large buffers late, so a read slice that has served its purpose would
// linger with many others and push the web process's memory up by tens of megabytes during one
// upload. Moving its bytes into an empty buffer frees them at once. Only for buffers we own whole.
export function releaseBytes(bytes: Uint8Array): void {
  const buffer = bytes.buffer as ArrayBuffer & { transfer?: (length: number) => ArrayBuffer };
  buffer.transfer?.(0);
}
