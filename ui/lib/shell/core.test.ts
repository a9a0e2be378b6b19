import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke, inNativeShell } from "./core";
import { listen } from "./event";
import type { ShellInternals } from "./internals";

function install(impl: Partial<ShellInternals>) {
  window.__VELMOR_INTERNALS__ = {
    invoke: vi.fn(),
    listen: vi.fn(() => 1),
    unlisten: vi.fn(),
    ...impl,
  } as ShellInternals;
  return window.__VELMOR_INTERNALS__;
}

afterEach(() => {
  delete window.__VELMOR_INTERNALS__;
});

describe("invoke", () => {
  it("rejects outside the shell", async () => {
    expect(inNativeShell()).toBe(false);
    await expect(invoke("debug_log", { message: "x" })).rejects.toThrow("not running inside Velmor");
  });

  it.each([
    ["a command's message", "Unknown upload", "Unknown upload"],
    ["an Error", new Error("boom"), "boom"],
    ["anything else", 42, "42"],
  ])("turns %s into an Error carrying the text", async (_, reason, message) => {
    install({ invoke: vi.fn().mockRejectedValue(reason) });
    const error = (await invoke("upload_cancel", { token: "t" }).catch((e: Error) => e)) as Error;
    expect(error).toBeInstanceOf(Error);
    expect(error.message).toBe(message);
  });

  it("passes raw bodies and headers through", async () => {
    const shell = install({ invoke: vi.fn().mockResolvedValue(null) });
    const body = new Uint8Array([1, 2, 3]);
    await invoke("upload_append", body, { headers: { "x-upload-token": "abc" } });
    expect(shell.invoke).toHaveBeenCalledWith("upload_append", body, { headers: { "x-upload-token": "abc" } });
  });
});

describe("listen", () => {
  it("unlistens once", async () => {
    const shell = install({ listen: vi.fn(() => 7) });
    const stop = await listen("folder-sync://file", () => {});
    stop();
    stop();
    expect(shell.unlisten).toHaveBeenCalledTimes(1);
    expect(shell.unlisten).toHaveBeenCalledWith("folder-sync://file", 7);
  });
});
