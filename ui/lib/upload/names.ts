// Stand-in until the upload pages land: sizes as the pages write them.
const KiB = 1024;
const MiB = 1_048_576;
const GiB = 1_073_741_824;

export function formatBytes(n: number): string {
  if (n < MiB) return `${Math.max(0, Math.round(n / KiB))} KB`;
  if (n < GiB) return `${(n / MiB).toFixed(n < 10 * MiB ? 1 : 0)} MB`;
  return `${(n / GiB).toFixed(2)} GB`;
}
