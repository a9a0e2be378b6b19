// Events from the native side.
import { shellInternals, type ShellEvent } from "./internals";

export type { ShellEvent } from "./internals";
export type UnlistenFn = () => void;

export async function listen<T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const shell = shellInternals();
  if (!shell) throw new Error("This page is not running inside Velmor.");
  const id = shell.listen(event, handler as (event: ShellEvent) => void);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    shell.unlisten(event, id);
  };
}
