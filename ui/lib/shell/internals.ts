// The object our native shell injects into its own pages. Absent in an ordinary browser.

export type ShellEvent<T = unknown> = { event: string; payload: T };

export interface ShellInternals {
  invoke(command: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent) => void): number;
  unlisten(event: string, id: number): void;
}

export interface InvokeOptions {
  headers?: Record<string, string>;
}

declare global {
  interface Window {
    __VELMOR_INTERNALS__?: ShellInternals;
  }
}

export function shellInternals(): ShellInternals | undefined {
  return typeof window === "undefined" ? undefined : window.__VELMOR_INTERNALS__;
}
