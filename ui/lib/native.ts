// The pages' one way to call a command: a typed name, its camelCase argument object, its answer.
// Any failure rejects with an Error carrying the command's text.
import type { ArgsParam, CommandAnswer, CommandName } from "./commands";
import { toError } from "./errors";

export { inNativeShell } from "./shell/core";
export type { CommandAnswer, CommandArgs, CommandName } from "./commands";

type Core = typeof import("./shell/core");
let core: Promise<Core> | null = null;

async function shell(): Promise<Core> {
  core ??= import("./shell/core");
  return core;
}

export async function invokeNative<C extends CommandName>(command: C, ...args: ArgsParam<C>): Promise<CommandAnswer<C>> {
  try {
    return await (await shell()).invoke<CommandAnswer<C>>(command, ...(args as [Record<string, unknown>?]));
  } catch (reason) {
    throw toError(reason);
  }
}

// Appends bytes to a staged upload: the one command whose payload is a raw body.
export async function appendUpload(token: string, bytes: ArrayBuffer | Uint8Array): Promise<null> {
  try {
    return await (await shell()).invoke<null>("upload_append", bytes, { headers: { "x-upload-token": token } });
  } catch (reason) {
    throw toError(reason);
  }
}

// Replaces one entry of the user's local copy of the library with these bytes.
export async function writeLibraryCopy(userId: string, key: string, bytes: Uint8Array): Promise<null> {
  try {
    return await (await shell()).invoke<null>("library_cache_write", bytes, { headers: { "x-user-id": userId, "x-cache-key": key } });
  } catch (reason) {
    throw toError(reason);
  }
}
