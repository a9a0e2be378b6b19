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
