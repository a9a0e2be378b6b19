// File-name and size rules the upload pipeline and its pages share.

// The text after the last "." of a name, or the whole name when it has none.
export function lastExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? name : name.slice(dot + 1);
}

// The name without its last extension: a final "." followed by at least one character that is
// not a ".". A name ending in "." keeps it.
export function nameWithoutExtension(name: string): string {
  return name.replace(/\.[^.]+$/, "");
}

// The extension of a plain object's path. Only lower-case letters and digits are kept, so that a
// "#" or "?" in a file name can never cut the stored path short of the row's storage_path.
export function plainObjectExtension(name: string): string {
  return lastExtension(name).toLowerCase().replace(/[^a-z0-9]/g, "") || "mp3";
}

const KiB = 1024;
const MiB = 1_048_576;
const GiB = 1_073_741_824;

export function formatBytes(n: number): string {
  if (n < MiB) return `${Math.max(0, Math.round(n / KiB))} KB`;
  if (n < GiB) return `${(n / MiB).toFixed(n < 10 * MiB ? 1 : 0)} MB`;
  return `${(n / GiB).toFixed(2)} GB`;
}
