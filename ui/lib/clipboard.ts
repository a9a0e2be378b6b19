// Copying a text to the system clipboard. A secret (the recovery phrase) is taken off the clipboard
// again after a while, unless something else was copied over it meanwhile; where the clipboard
// cannot be read back, it is cleared all the same, since a phrase left there is the worse harm.
export const secretClipboardMs = 60_000;

export interface ClipboardLike {
  writeText(text: string): Promise<void>;
  readText?(): Promise<string>;
}

const systemClipboard = (): ClipboardLike | null => (typeof navigator !== "undefined" && navigator.clipboard ? navigator.clipboard : null);

export async function copyText(text: string, clipboard: ClipboardLike | null = systemClipboard()): Promise<boolean> {
  if (!clipboard) return false;
  try {
    await clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export async function clearIfStill(text: string, clipboard: ClipboardLike | null = systemClipboard()): Promise<void> {
  if (!clipboard) return;
  let now: string | null = null;
  try {
    now = clipboard.readText ? await clipboard.readText() : null;
  } catch {
    now = null;
  }
  if (now !== null && now !== text) return;
  await clipboard.writeText("").catch(() => {});
}

// Copies a secret and takes it off the clipboard after `ms`; answers whether it was copied.
export async function copySecret(text: string, ms = secretClipboardMs, clipboard: ClipboardLike | null = systemClipboard()): Promise<boolean> {
  const copied = await copyText(text, clipboard);
  if (copied) setTimeout(() => void clearIfStill(text, clipboard), ms);
  return copied;
}
