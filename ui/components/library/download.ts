// Hands a file to the web view as a download under a name; the shell saves it in the user's
// download folder.
export function saveUrlAs(url: string, name: string): void {
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.rel = "noopener";
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
}

// Keeps an object URL alive long enough for the web view to start reading it.
const releaseAfterMs = 60_000;

export function saveBlobAs(file: Blob, name: string): void {
  const url = URL.createObjectURL(file);
  saveUrlAs(url, name);
  setTimeout(() => URL.revokeObjectURL(url), releaseAfterMs);
}

// A signed storage URL is another origin, which the window never navigates to: its bytes are
// fetched here and saved from this page's own object URL. Answers whether the file was handed over.
export async function saveSignedUrlAs(url: string, name: string, fetcher: typeof fetch = fetch): Promise<boolean> {
  const response = await fetcher(url);
  if (!response.ok) return false;
  saveBlobAs(await response.blob(), name);
  return true;
}

// The most a decrypted download may hold in the page's memory before it is saved.
export const largestDecryptedDownload = 500 * 1_048_576;

// An encrypted track is saved decrypted, as it plays: its bytes are read from the player's own
// stream of it (the loopback server decrypts), then handed over as a plain file. Answers whether
// the file was handed over.
export async function saveDecryptedAs(
  trackId: string,
  name: string,
  open: (trackId: string) => Promise<string | null>,
  fetcher: typeof fetch = fetch,
): Promise<boolean> {
  const url = await open(trackId);
  if (!url) return false;
  const response = await fetcher(url);
  if (!response.ok) return false;
  const size = Number(response.headers.get("content-length") ?? 0);
  if (size > largestDecryptedDownload) return false;
  const file = await response.blob();
  if (file.size > largestDecryptedDownload) return false;
  saveBlobAs(file, name);
  return true;
}
