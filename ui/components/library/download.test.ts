import { afterEach, describe, expect, it, vi } from "vitest";
import { largestDecryptedDownload, saveDecryptedAs } from "./download";

describe("saving an encrypted track decrypted", () => {
  const saved: { name: string; url: string }[] = [];
  afterEach(() => {
    saved.length = 0;
    vi.restoreAllMocks();
  });
  const watchSaves = () => {
    URL.createObjectURL = vi.fn(() => "blob:decrypted");
    URL.revokeObjectURL = vi.fn();
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      saved.push({ name: this.download, url: this.href });
    });
  };

  it("reads the player's decrypted stream and saves it under the name", async () => {
    watchSaves();
    const opened: string[] = [];
    const fetched: string[] = [];
    const ok = await saveDecryptedAs(
      "t1",
      "Tide.flac",
      async (id) => (opened.push(id), "http://127.0.0.1:4000/stream/abc"),
      (async (url: string) => (fetched.push(url), new Response(new Uint8Array([1, 2, 3])))) as typeof fetch,
    );
    expect(ok).toBe(true);
    expect(opened).toEqual(["t1"]);
    expect(fetched).toEqual(["http://127.0.0.1:4000/stream/abc"]);
    expect(saved).toEqual([{ name: "Tide.flac", url: "blob:decrypted" }]);
  });

  it.each([
    ["no stream", async () => null, async () => new Response("x")],
    ["a refused read", async () => "http://x/s", async () => new Response("no", { status: 404 })],
    [
      "a stream larger than the page may hold",
      async () => "http://x/s",
      async () => new Response("x", { headers: { "content-length": String(largestDecryptedDownload + 1) } }),
    ],
  ])("saves nothing for %s", async (_, open, fetcher) => {
    watchSaves();
    expect(await saveDecryptedAs("t1", "x.mp3", open, fetcher as unknown as typeof fetch)).toBe(false);
    expect(saved).toEqual([]);
  });
});
