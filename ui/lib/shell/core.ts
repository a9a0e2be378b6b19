// Calls of native commands. A failure rejects with an Error whose message is the command's text.
import { shellInternals, type InvokeOptions } from "./internals";

export type { InvokeOptions } from "./internals";

export function inNativeShell(): boolean {
  return shellInternals() !== undefined;
}

function toError(reason: unknown): Error {
  if (typeof reason === "string") return new Error(reason);
  if (reason instanceof Error) return reason;
  return new Error(String(reason));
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
