// Calls of native commands. A failure rejects with an Error whose message is the command's text.
import { toError } from "../errors";
import { shellInternals, type InvokeOptions } from "./internals";

export type { InvokeOptions } from "./internals";

export function inNativeShell(): boolean {
  return shellInternals() !== undefined;
}

// `args` is a plain object with camelCase keys, or raw bytes for commands that take a body.
export async function invoke<T = unknown>(
  command: string,
  args?: Record<string, unknown> | ArrayBuffer | Uint8Array,
  options?: InvokeOptions,
): Promise<T> {
  const shell = shellInternals();
  if (!shell) throw new Error("This page is not running inside Velmor.");
  try {
    return (await shell.invoke(command, args ?? {}, options)) as T;
  } catch (reason) {
    throw toError(reason);
  }
}
