// Files dropped anywhere on the window: folders walked for their files, and the files handed to
// the upload page, which takes them as it opens.

import { isDesktopDrop, markDroppedFiles } from "./picked";

// The parts of the File and Directory Entries API a drop gives (WebKit's webkitGetAsEntry).
interface Entry {
  isFile: boolean;
  isDirectory: boolean;
  name: string;
  file?(success: (file: File) => void, failure?: (error: unknown) => void): void;
  createReader?(): { readEntries(success: (entries: Entry[]) => void, failure?: (error: unknown) => void): void };
}

// How many files one drop may bring and how deep its folders are walked: a dropped home folder
// must not hold the page.
export const mostDroppedFiles = 2000;
export const deepestFolder = 16;

async function walk(entry: Entry, depth: number, out: File[]): Promise<void> {
  if (out.length >= mostDroppedFiles) return;
  if (entry.isFile && entry.file) {
    const file = await new Promise<File | null>((resolve) => entry.file!(resolve, () => resolve(null)));
    if (file) out.push(file);
    return;
  }
  if (!entry.isDirectory || !entry.createReader || depth >= deepestFolder) return;
  const reader = entry.createReader();
  // A reader hands its folder over in batches, until an empty one.
  for (;;) {
    const batch = await new Promise<Entry[]>((resolve) => reader.readEntries(resolve, () => resolve([])));
    if (batch.length === 0) return;
    for (const child of batch) await walk(child, depth + 1, out);
    if (out.length >= mostDroppedFiles) return;
  }
}

// Every file of a drop, folders walked; read while the drop event lasts, as its items expire.
export async function droppedFiles(data: Pick<DataTransfer, "items" | "files">): Promise<File[]> {
  // Asked now, while the drop event lasts: a later drop may have come by the end of the walk.
  const fromDesktop = isDesktopDrop(data);
  const entries: Entry[] = [];
  for (const item of Array.from(data.items ?? [])) {
    const entry = (item as DataTransferItem & { webkitGetAsEntry?: () => Entry | null }).webkitGetAsEntry?.();
    if (entry) entries.push(entry);
  }
  if (entries.length === 0) return Array.from(data.files ?? []).slice(0, mostDroppedFiles);
  const out: File[] = [];
  for (const entry of entries) await walk(entry, 0, out);
  if (fromDesktop) markDroppedFiles(out);
  return out;
}

let handedOver: File[] = [];

// Tells an upload page already open that files were handed over.
export const filesHandedOverEvent = "velmor:files-handed-over";

export function handOverFiles(files: File[]): void {
  handedOver = [...handedOver, ...files];
  window.dispatchEvent(new Event(filesHandedOverEvent));
}

// The files dropped for the upload page, once.
export function takeHandedOverFiles(): File[] {
  const taken = handedOver;
  handedOver = [];
  return taken;
}

export const carriesFiles = (data: DataTransfer | null) => !!data && Array.from(data.types ?? []).includes("Files");
