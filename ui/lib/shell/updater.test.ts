import { afterEach, expect, it, vi } from "vitest";
import { checkForUpdate, type DownloadEvent } from "./updater";
import type { ShellInternals, ShellEvent } from "./internals";

afterEach(() => {
  delete window.__VELMOR_INTERNALS__;
});

it("reports only its own download's progress and stops listening afterwards", async () => {
  const handlers = new Map<number, (e: ShellEvent) => void>();
  const unlisten = vi.fn();
  window.__VELMOR_INTERNALS__ = {
    listen: vi.fn((_: string, handler: (e: ShellEvent) => void) => {
      handlers.set(1, handler);
      return 1;
    }),
    unlisten,
    invoke: vi.fn(async (command: string) => {
      if (command === "plugin:updater|check") return { rid: 4, currentVersion: "0.1.8", version: "0.2.0", date: "", body: "" };
      const emit = handlers.get(1)!;
      emit({ event: "updater://download", payload: { rid: 3, event: "Progress", data: { chunkLength: 9 } } });
      emit({ event: "updater://download", payload: { rid: 4, event: "Started", data: { contentLength: 10 } } });
      emit({ event: "updater://download", payload: { rid: 4, event: "Progress", data: { chunkLength: 10 } } });
      return null;
    }),
  } as unknown as ShellInternals;

  const update = await checkForUpdate();
  expect(update?.version).toBe("0.2.0");
  const seen: DownloadEvent[] = [];
  await update!.downloadAndInstall((e) => seen.push(e));
  expect(seen).toEqual([
    { event: "Started", data: { contentLength: 10 } },
    { event: "Progress", data: { chunkLength: 10 } },
  ]);
  expect(unlisten).toHaveBeenCalledTimes(1);
});
