// The pages' one way to call a native command: a camelCase argument object in, the command's
// answer out, and any failure turned into an Error carrying the command's text.
export { inNativeShell } from "./shell/core";

type Core = typeof import("./shell/core");
let core: Promise<Core> | null = null;

function toError(reason: unknown): Error {
  if (typeof reason === "string") return new Error(reason);
  if (reason instanceof Error) return new Error(reason.message);
  return new Error(String(reason));
}

export async function invokeNative<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    core ??= import("./shell/core");
    return await (await core).invoke<T>(command, args);
  } catch (reason) {
    throw toError(reason);
  }
}
