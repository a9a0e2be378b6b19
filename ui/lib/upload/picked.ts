// Files the user handed over from the desktop: chosen in a file input or dropped from outside the
// window. The engine knows where they lie on the disk, so sent to the native side as a form it
// reads them from there itself, and their bytes never pass through the page. A file made in the
// page (from bytes the native side read, a saved copy of a shared track, a drag that began in the
// page) has no place on the disk, and the engine cannot hand such a form to the native side at
// all: it stops the program. So only files seen arriving from the desktop, in events the engine
// itself raised, are marked.
const picked = new WeakSet<File>();
let dragFromPage = false;
let lastDrop: DataTransfer | null = null;

export function isPickedFile(file: File): boolean {
  return picked.has(file);
}

function mark(files: Iterable<File> | ArrayLike<File> | null | undefined) {
  for (const file of Array.from(files ?? [])) picked.add(file);
}

// Whether `data` is the drop the engine raised last, from the desktop.
export function isDesktopDrop(data: unknown): boolean {
  return data !== null && data === lastDrop;
}

// The files a desktop drop's folders gave (read from the disk by the engine too).
export function markDroppedFiles(files: File[]): void {
  mark(files);
}

let watching = false;

export function watchPickedFiles(target: Window): void {
  if (watching) return;
  watching = true;
  // In the capture phase, before any handler of the page sees the event.
  target.addEventListener(
    "change",
    (event) => {
      const input = event.target;
      if (event.isTrusted && input instanceof HTMLInputElement && input.type === "file") mark(input.files);
    },
    true,
  );
  target.addEventListener("dragstart", () => (dragFromPage = true), true);
  target.addEventListener("dragend", () => (dragFromPage = false), true);
  target.addEventListener(
    "drop",
    (event) => {
      const data = (event as DragEvent).dataTransfer;
      lastDrop = null;
      if (!event.isTrusted || dragFromPage || !data) return;
      lastDrop = data;
      mark(data.files);
    },
    true,
  );
}

if (typeof window !== "undefined") watchPickedFiles(window);
