import { afterEach, expect, it, vi } from "vitest";
import { appendUpload, invokeNative } from "./native";

afterEach(() => {
  delete window.__VELMOR_INTERNALS__;
});

it.each([
  ["a command's text", "Unknown upload", "Unknown upload"],
  ["an error", new Error("Invalid id"), "Invalid id"],
  ["anything else", { code: 5 }, "[object Object]"],
])("rejects with %s as the message", async (_, reason, message) => {
  window.__VELMOR_INTERNALS__ = { invoke: vi.fn().mockRejectedValue(reason), listen: vi.fn(), unlisten: vi.fn() };
  const error = await invokeNative("upload_cancel", { token: "t" }).catch((e: unknown) => e);
  expect(error).toBeInstanceOf(Error);
  expect((error as Error).message).toBe(message);
});

it("passes camelCase arguments and answers the command's value", async () => {
  const invoke = vi.fn().mockResolvedValue("key-1");
  window.__VELMOR_INTERNALS__ = { invoke, listen: vi.fn(), unlisten: vi.fn() };
  expect(await invokeNative("keys_local_id", { userId: "u1" })).toBe("key-1");
  expect(invoke).toHaveBeenCalledWith("keys_local_id", { userId: "u1" }, undefined);
});

it("sends an upload's bytes as the raw body with its token in the header", async () => {
  const invoke = vi.fn().mockResolvedValue(null);
  window.__VELMOR_INTERNALS__ = { invoke, listen: vi.fn(), unlisten: vi.fn() };
  const bytes = new Uint8Array([1, 2, 3]);
  await appendUpload("tok-1", bytes);
  expect(invoke).toHaveBeenCalledWith("upload_append", bytes, { headers: { "x-upload-token": "tok-1" } });
});
