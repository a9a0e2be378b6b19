import { describe, expect, it } from "vitest";
import { backendUrl } from "./settings";
import { avatarUrl, coverUrl, isDownloadable, isEncrypted, publicObjectUrl, webPlayablePath } from "./trackFacts";

describe("track facts", () => {
  it.each([
    [{ storage_path: "u/t.velm", encryption_version: 1, web_storage_path: "u/web/t.mp3" }, "u/web/t.mp3"],
    [{ storage_path: "u/t.velm", encryption_version: null, web_storage_path: null }, null],
    [{ storage_path: "u/t.flac", encryption_version: null, web_storage_path: "u/web/t.mp3" }, "u/t.flac"],
  ])("%o plays on the web from %s", (track, path) => {
    expect(webPlayablePath(track)).toBe(path);
  });

  it.each([
    // An encryption record, or an encrypted object of a row that predates the record.
    [{ storage_path: "u/t.mp3", encryption_version: 1 }, true, true],
    [{ storage_path: "u/t.velm", encryption_version: null }, true, true],
    [{ storage_path: "u/t.velm" }, true, true],
    [{ storage_path: "u/t.mp3", encryption_version: null }, false, true],
    [{ storage_path: null, encryption_version: undefined }, false, false],
    [{ storage_path: "", encryption_version: null, web_storage_path: "u/web/t.mp3" }, false, false],
  ])("%o: encrypted %s, downloadable %s", (track, encrypted, downloadable) => {
    expect(isEncrypted(track)).toBe(encrypted);
    expect(isDownloadable(track)).toBe(downloadable);
  });

  it("addresses public objects with every path segment encoded", () => {
    expect(coverUrl("u1/c 1#?.jpg")).toBe(`${backendUrl}/storage/v1/object/public/covers/u1/c%201%23%3F.jpg`);
    expect(avatarUrl("u1/a.jpg")).toBe(`${backendUrl}/storage/v1/object/public/avatars/u1/a.jpg`);
    expect(coverUrl(null)).toBeNull();
    expect(avatarUrl("")).toBeNull();
  });
});
