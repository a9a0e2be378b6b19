// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { ensureBufferTransfer, fakeServices, type FakeOptions } from "@/testing/fakeUploadServices";
import { contentFingerprint, toHex } from "./fingerprint";
import { dedupeTagFor, findDuplicate, plainConsentNeeded, PlainUploadRefused, sliceSize, storeTrackFile, uploadTrack } from "./pipeline";
import { uploadText } from "./text";

const userId = "6f1c2a4e-9b7d-4c3a-8e2f-1a2b3c4d5e6f";
function audio(size = 1000, name = "Song.mp3", type = "audio/mpeg") {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = i & 0xff;
  return new File([bytes], name, { type });
}
const meta = { title: "", artist: "", album: "", year: "" };
const info = { duration: 0, bitrate: 0, format: "", bpm: null };

afterEach(() => vi.restoreAllMocks());
ensureBufferTransfer();

describe("the deduplication tag", () => {
  const fingerprint = new Uint8Array(32).fill(0xab);
  const hex = "ab".repeat(32);

  it.each<[string, FakeOptions, string | null]>([
    ["the native tag when the key is here", { localKey: true }, `k1:${hex}`],
    ["the plain tag for an account without keys", {}, `p1:${hex}`],
    ["no tag when the keys are elsewhere", { keyRow: true }, null],
    ["no tag when the key row cannot be read", { keyRow: "unreachable" }, null],
  ])("%s", async (_, options, tag) => {
    expect(await dedupeTagFor(fingerprint, userId, fakeServices(options).services)).toBe(tag);
  });
});

describe("the duplicate check", () => {
  it("finds the same content by its tag, then the same name and size", async () => {
    const fake = fakeServices();
    const file = audio();
    const tag = `p1:${toHex(await contentFingerprint(file))}`;
    fake.rows.push({ id: "by-tag", user_id: userId, content_hash: tag, original_filename: "other.mp3", file_size: 1 });
    expect(await findDuplicate(file, userId, fake.services)).toEqual({ duplicateId: "by-tag", tag });

    fake.rows.length = 0;
    fake.rows.push({ id: "by-name", user_id: userId, content_hash: null, original_filename: "Song.mp3", file_size: 1000 });
    expect(await findDuplicate(file, userId, fake.services)).toEqual({ duplicateId: "by-name", tag });
    expect(await findDuplicate(audio(1001), userId, fake.services)).toMatchObject({ duplicateId: null });
  });

  it("uses only name and size for an account whose keys are elsewhere, and a failed read finds nothing", async () => {
    const keysElsewhere = fakeServices({ keyRow: true });
    keysElsewhere.rows.push({ id: "by-name", user_id: userId, original_filename: "Song.mp3", file_size: 1000 });
    expect(await findDuplicate(audio(), userId, keysElsewhere.services)).toEqual({ duplicateId: "by-name", tag: null });
    expect(keysElsewhere.services.trackWithTag).not.toHaveBeenCalled();

    const unreachable = fakeServices({ failLookups: true });
    expect(await findDuplicate(audio(), userId, unreachable.services)).toMatchObject({ duplicateId: null });
  });

  it("refuses a file already in the library before anything is stored", async () => {
    const fake = fakeServices({ plainChosen: true });
    await uploadTrack({ file: audio(), userId, meta, info }, fake.services);
    await expect(uploadTrack({ file: audio(), userId, meta, info }, fake.services)).rejects.toThrow(uploadText.duplicate);
    expect(fake.rows).toHaveLength(1);
    expect(fake.services.putObject).toHaveBeenCalledTimes(1);
  });
});

describe("the duplicate check beside an encrypted upload", () => {
  // The lookups answer only when released, so the test decides when the check ends.
  function heldLookups(fake: ReturnType<typeof fakeServices>) {
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const byName = fake.services.trackWithNameAndSize.getMockImplementation()!;
    fake.services.trackWithNameAndSize.mockImplementation(async (...args) => {
      await held;
      return byName(...args);
    });
    return () => release();
  }

  it("stages while the check runs and finishes only once it found nothing", async () => {
    const fake = fakeServices({ localKey: true });
    const release = heldLookups(fake);
    const upload = uploadTrack({ file: audio(2 * sliceSize + 5), userId, meta, info }, fake.services);
    await vi.waitFor(() => expect(fake.appends).toEqual([sliceSize, sliceSize, 5]), { timeout: 20_000 });
    expect(fake.services.uploadFinish).not.toHaveBeenCalled();
    release();
    const { trackId } = await upload;
    expect(fake.services.uploadFinish).toHaveBeenCalledTimes(1);
    expect(fake.rows).toEqual([expect.objectContaining({ id: trackId, content_hash: expect.stringMatching(/^k1:/) })]);
  }, 30_000);

  it.each<[string, number, FakeOptions, number]>([
    ["after the last slice", 2 * sliceSize + 5, { localKey: true }, 0],
    ["while slices are still to go", 8 * sliceSize, { localKey: true }, 250],
    ["when an append failed meanwhile", 2 * sliceSize + 5, { localKey: true, failAppendAt: 2 }, 0],
  ])("a duplicate found %s cancels the upload and stores nothing", async (_, size, options, appendMs) => {
    const fake = fakeServices(options);
    const append = fake.services.uploadAppend.getMockImplementation()!;
    fake.services.uploadAppend.mockImplementation(async (...args) => {
      await new Promise((resolve) => setTimeout(resolve, appendMs));
      return append(...args);
    });
    const file = audio(size);
    fake.rows.push({ id: "earlier", user_id: userId, original_filename: file.name, file_size: file.size });
    const release = heldLookups(fake);
    const upload = uploadTrack({ file, userId, meta, info }, fake.services);
    await vi.waitFor(() => expect(fake.appends.length).toBeGreaterThan(0), { timeout: 20_000 });
    release();
    await expect(upload).rejects.toThrow(uploadText.duplicate);
    expect(fake.services.uploadCancel).toHaveBeenCalledWith("token-1");
    expect(fake.services.uploadFinish).not.toHaveBeenCalled();
    expect(fake.appends.length).toBeLessThan(8);
    expect(fake.rows).toHaveLength(1);
    expect(fake.staged.size).toBe(0);
  }, 30_000);
});

describe("the storage choice", () => {
  it.each<[string, FakeOptions, string | null]>([
    ["a plain object for an account without keys", {}, null],
    ["a refusal when the keys are on another computer", { keyRow: true }, uploadText.keysElsewhere],
    ["a refusal when the key row cannot be read", { keyRow: "unreachable" }, uploadText.offline],
    ["the storage's own message when it refuses", { failPlain: "The resource already exists" }, "The resource already exists"],
  ])("%s", async (_, options, message) => {
    const fake = fakeServices(options);
    const stored = storeTrackFile(audio(10, "Take #2?.MP3"), userId, "t-1", fake.services, { allowPlain: true });
    if (message) return expect(stored).rejects.toThrow(message);
    expect(await stored).toEqual({ storage_path: `${userId}/t-1.mp3`, columns: {}, shareWaveform: true });
    expect(fake.services.uploadBegin).not.toHaveBeenCalled();
  });

  it.each<[string, FakeOptions, { allowPlain?: boolean }, boolean]>([
    ["without a word from the user", {}, {}, false],
    ["with the user's yes to this upload", {}, { allowPlain: true }, true],
    ["with the user's remembered choice on this computer", { plainChosen: true }, {}, true],
  ])("an account without keys stores unencrypted only with consent: %s", async (_, options, input, stored) => {
    const fake = fakeServices(options);
    const upload = uploadTrack({ file: audio(), userId, meta, info, ...input }, fake.services);
    if (stored) await upload;
    else await expect(upload).rejects.toBeInstanceOf(PlainUploadRefused);
    expect(fake.services.putObject).toHaveBeenCalledTimes(stored ? 1 : 0);
    expect(fake.rows).toHaveLength(stored ? 1 : 0);
    expect(await plainConsentNeeded(userId, fake.services)).toBe(!options.plainChosen);
  });

  it.each<[string, FakeOptions]>([
    ["the key is here", { localKey: true }],
    ["the keys are elsewhere", { keyRow: true }],
    ["the key row cannot be read", { keyRow: "unreachable" }],
  ])("asks no consent when %s, as nothing would be stored unencrypted", async (_, options) => {
    expect(await plainConsentNeeded(userId, fakeServices(options).services)).toBe(false);
  });

  it.each([
    ["an empty file sends no slice", 0, []],
    ["a file of one slice sends it whole", sliceSize, [sliceSize]],
    ["one byte more sends a second slice", sliceSize + 1, [sliceSize, 1]],
  ])("encrypted: %s and still finishes", async (_, size, slices) => {
    const fake = fakeServices({ localKey: true });
    const stored = await storeTrackFile(audio(size), userId, "t-1", fake.services);
    expect(fake.appends).toEqual(slices);
    expect(stored.shareWaveform).toBe(false);
    expect(stored.storage_path).toBe(`${userId}/t-1.velm`);
    expect(Object.keys(stored.columns).sort()).toEqual(
      ["chunk_size", "encrypted_size", "encryption_version", "file_id", "key_id", "plaintext_size", "wrapped_file_key"].sort(),
    );
    expect(fake.services.uploadFinish).toHaveBeenCalledWith(
      expect.objectContaining({ token: "token-1", userId, trackId: "t-1", accessToken: "access-token" }),
    );
  });

  it.each<[string, FakeOptions, number[]]>([
    ["a finished upload", { localKey: true }, [sliceSize, sliceSize, 5]],
    ["a failed append", { localKey: true, failAppendAt: 2 }, [sliceSize]],
  ])("encrypted: %s hands each slice whole to the bridge and frees it after", async (_, options, appended) => {
    const fake = fakeServices(options);
    await storeTrackFile(audio(2 * sliceSize + 5), userId, "t-1", fake.services).catch(() => {});
    expect(fake.appends).toEqual(appended);
    const handed = fake.services.uploadAppend.mock.calls.map(([, bytes]) => bytes.buffer.byteLength);
    expect(handed).toEqual(handed.map(() => 0));
  });

  it("encrypted: reads the next slice while the bridge takes one, never more, and hands the file's bytes in order", async () => {
    const file = audio(3 * sliceSize + 5);
    const reads: number[] = [];
    const slice = file.slice.bind(file);
    vi.spyOn(file, "slice").mockImplementation((start?: number, end?: number) => {
      reads.push(start ?? 0);
      return slice(start, end);
    });
    const fake = fakeServices({ localKey: true });
    const readsDuringAppend: number[][] = [];
    const handed: Uint8Array[] = [];
    fake.services.uploadAppend.mockImplementation(async (_token: string, bytes: Uint8Array) => {
      handed.push(bytes.slice());
      // Gives a read that was started a chance to finish before the bridge answers.
      await new Promise((resolve) => setTimeout(resolve, 5));
      readsDuringAppend.push([...reads]);
      fake.appends.push(bytes.length);
    });
    await storeTrackFile(file, userId, "t-1", fake.services);
    expect(readsDuringAppend).toEqual([
      [0, sliceSize],
      [0, sliceSize, 2 * sliceSize],
      [0, sliceSize, 2 * sliceSize, 3 * sliceSize],
      [0, sliceSize, 2 * sliceSize, 3 * sliceSize],
    ]);
    const whole = Buffer.from(await file.arrayBuffer());
    let at = 0;
    for (const bytes of handed) {
      expect(Buffer.from(bytes).equals(whole.subarray(at, at + bytes.length))).toBe(true);
      at += bytes.length;
    }
    expect(at).toBe(file.size);
  });

  it("encrypted: a failed append also frees the slice read ahead, and a slice that cannot be read cancels", async () => {
    const fake = fakeServices({ localKey: true, failAppendAt: 1 });
    const file = audio(2 * sliceSize + 5);
    const buffers: ArrayBuffer[] = [];
    const slice = file.slice.bind(file);
    vi.spyOn(file, "slice").mockImplementation((start?: number, end?: number) => {
      const part = slice(start, end);
      const read = part.arrayBuffer.bind(part);
      part.arrayBuffer = async () => {
        const buffer = await read();
        buffers.push(buffer);
        return buffer;
      };
      return part;
    });
    await expect(storeTrackFile(file, userId, "t-1", fake.services)).rejects.toThrow("Couldn't read the file: Unknown upload");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(buffers).toHaveLength(2);
    expect(buffers.map((b) => b.byteLength)).toEqual([0, 0]);

    const unreadable = fakeServices({ localKey: true });
    const broken = audio(2 * sliceSize + 5);
    const brokenSlice = broken.slice.bind(broken);
    vi.spyOn(broken, "slice").mockImplementation((start?: number, end?: number) => {
      const part = brokenSlice(start, end);
      if (start === sliceSize) part.arrayBuffer = () => Promise.reject(new Error("The file was moved"));
      return part;
    });
    await expect(storeTrackFile(broken, userId, "t-1", unreadable.services)).rejects.toThrow("Couldn't read the file: The file was moved");
    expect(unreadable.appends).toEqual([sliceSize]);
    expect(unreadable.services.uploadCancel).toHaveBeenCalledWith("token-1");
    expect(unreadable.services.uploadFinish).not.toHaveBeenCalled();
  });

  it("encrypted: begins with the file's size and the post's target, and finishes with the same", async () => {
    const fake = fakeServices({ localKey: true });
    await storeTrackFile(audio(sliceSize + 1), userId, "t-1", fake.services);
    const [begun] = fake.services.uploadBegin.mock.calls[0];
    expect(begun).toEqual(expect.objectContaining({ size: sliceSize + 1, userId, trackId: "t-1", accessToken: "access-token" }));
    expect(fake.services.uploadFinish).toHaveBeenCalledWith({ token: "token-1", ...begun, size: undefined });
  });

  it("encrypted: a failed append cancels the staged upload", async () => {
    const fake = fakeServices({ localKey: true, failAppendAt: 2 });
    await expect(storeTrackFile(audio(3 * sliceSize + 5), userId, "t-1", fake.services)).rejects.toThrow(
      "Couldn't read the file: Unknown upload",
    );
    expect(fake.services.uploadCancel).toHaveBeenCalledWith("token-1");
    expect(fake.staged.size).toBe(0);
    expect(fake.services.uploadFinish).not.toHaveBeenCalled();
  });

  it("encrypted: without a session nothing is staged", async () => {
    const fake = fakeServices({ localKey: true, session: false });
    await expect(storeTrackFile(audio(2 * sliceSize + 5), userId, "t-1", fake.services)).rejects.toThrow(uploadText.signInAgain);
    expect(fake.services.uploadBegin).not.toHaveBeenCalled();
    expect(fake.services.uploadFinish).not.toHaveBeenCalled();
  });
});

describe("a file the native side reads from the disk", () => {
  it("is handed over whole: the page reads none of it, and the upload is finished while it goes", async () => {
    const fake = fakeServices({ localKey: true, fromDisk: true, chosenMs: 50 });
    const file = audio(3 * sliceSize + 5);
    const slice = vi.spyOn(file, "slice");
    await storeTrackFile(file, userId, "t-1", fake.services);
    expect(slice).not.toHaveBeenCalled();
    expect(fake.services.uploadAppend).not.toHaveBeenCalled();
    expect(fake.services.uploadChosenFile).toHaveBeenCalledWith("token-1", file);
    expect(fake.appends).toEqual([file.size]);
    expect(fake.services.uploadFinish).toHaveBeenCalledTimes(1);
    expect(fake.services.uploadCancel).not.toHaveBeenCalled();
  });

  it.each<[string, FakeOptions, string, boolean]>([
    ["cannot be handed over", { failChosen: "The upload was stopped" }, "Couldn't read the file: The upload was stopped", true],
    ["cannot be read", { failReading: "The chosen file changed after it was chosen" }, "The chosen file changed after it was chosen", false],
  ])("when it %s the upload fails with the reason", async (_, options, message, cancels) => {
    const fake = fakeServices({ localKey: true, fromDisk: true, ...options });
    await expect(storeTrackFile(audio(sliceSize), userId, "t-1", fake.services)).rejects.toThrow(message);
    expect(fake.services.uploadCancel).toHaveBeenCalledTimes(cancels ? 1 : 0);
    expect(fake.staged.size).toBe(0);
  });

  it("a duplicate found while it goes stops it before it is finished and stores nothing", async () => {
    const fake = fakeServices({ localKey: true, fromDisk: true, chosenMs: 60_000 });
    const file = audio(2 * sliceSize);
    fake.rows.push({ id: "earlier", user_id: userId, original_filename: file.name, file_size: file.size });
    await expect(uploadTrack({ file, userId, meta, info }, fake.services)).rejects.toThrow(uploadText.duplicate);
    expect(fake.services.uploadCancel).toHaveBeenCalledWith("token-1");
    expect(fake.services.uploadFinish).not.toHaveBeenCalled();
    expect(fake.appends).toEqual([]);
    expect(fake.rows).toHaveLength(1);
  });
});

describe("uploadTrack", () => {
  it("inserts the row with the mapped columns, the cover path and then the tag", async () => {
    const fake = fakeServices({ localKey: true });
    const cover = new File([Uint8Array.of(0xff, 0xd8)], "cover.jpg", { type: "image/jpeg" });
    const { trackId, stored } = await uploadTrack(
      {
        file: audio(5000, "Live.at.home.flac", "audio/flac"),
        userId,
        meta: { title: "", artist: "Band", album: "", year: "1999" },
        info: { duration: 184, bitrate: 0, format: "FLAC", bpm: null },
        coverFile: cover,
      },
      fake.services,
    );
    expect(fake.objects.get(`covers/${userId}/${trackId}.jpeg`)).toBe(cover);
    expect(fake.rows).toEqual([
      {
        id: trackId,
        user_id: userId,
        title: "Live.at.home",
        artist: "Band",
        album: null,
        year: 1999,
        duration: 184,
        bitrate: null,
        format: "FLAC",
        bpm: null,
        file_size: 5000,
        storage_path: stored.storage_path,
        original_filename: "Live.at.home.flac",
        cover_art_path: `${userId}/${trackId}.jpeg`,
        ...stored.columns,
        content_hash: expect.stringMatching(/^k1:[0-9a-f]{64}$/),
      },
    ]);
    expect(fake.services.insertTrack.mock.calls[0][0]).not.toHaveProperty("content_hash");
  });

  it("goes on without a cover when the cover upload fails, and ignores a failed tag write", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const fake = fakeServices({ plainChosen: true, failCover: true, failHash: true });
    const cover = new File([Uint8Array.of(1)], "cover", { type: "" });
    const { trackId } = await uploadTrack({ file: audio(), userId, meta, info, coverFile: cover }, fake.services);
    expect(fake.services.putObject).toHaveBeenCalledWith("covers", `${userId}/${trackId}.jpg`, cover, expect.anything());
    expect(fake.rows[0]).toMatchObject({ id: trackId, cover_art_path: null })
    expect(fake.rows[0]).not.toHaveProperty("content_hash");
    expect(warn).toHaveBeenCalledWith(uploadText.coverWarning, "cover refused");
  });

  it("removes the stored audio and cover when the row cannot be inserted", async () => {
    const fake = fakeServices({ localKey: true, failInsert: "new row violates row-level security policy" });
    const cover = new File([Uint8Array.of(0x89)], "cover.png", { type: "image/png" });
    await expect(uploadTrack({ file: audio(), userId, meta, info, coverFile: cover }, fake.services)).rejects.toThrow(
      "new row violates row-level security policy",
    );
    expect(fake.services.removeObject.mock.calls.map(([bucket]) => bucket)).toEqual(["tracks", "covers"]);
    expect(fake.objects.size).toBe(0);
  });

  it("gives each upload a fresh id", async () => {
    const fake = fakeServices({ plainChosen: true });
    const first = await uploadTrack({ file: audio(10, "a.mp3"), userId }, fake.services);
    const second = await uploadTrack({ file: audio(20, "b.mp3"), userId }, fake.services);
    expect(first.trackId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(second.trackId).not.toBe(first.trackId);
  });
});
