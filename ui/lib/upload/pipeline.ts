// The pages' road from one audio file to one new track row: duplicate check, storage (encrypted
// through the native upload when this computer holds the account key, plain for an account
// without keys), cover, row, and the deduplication tag.
import { toError } from "../errors";
import { backendServices, type UploadServices } from "./services";
import { backendAnonKey, backendUrl } from "../settings";
import { contentFingerprint, toHex } from "./fingerprint";
import type { TrackInfo, TrackMeta } from "./metadata";
import { nameWithoutExtension, plainObjectExtension } from "./names";
import { releaseBytes } from "./release";
import { uploadText } from "./text";

export { formatBytes } from "./names";
export { readTrackMetadata, type TrackInfo, type TrackMeta, type TrackMetadata } from "./metadata";
export { duplicateTrackMessage } from "./text";

// Two slices of 4 MiB, one read while the other is handed over, hold no more of the file in the
// page than one slice of 8 MiB would.
export const sliceSize = 4_194_304;

export interface UploadInput {
  file: File;
  userId: string;
  meta?: Partial<TrackMeta>;
  info?: Partial<TrackInfo> | null;
  coverFile?: File | null;
  // The user said yes to storing this upload unencrypted when this computer holds no key.
  allowPlain?: boolean;
}

// An account without keys stores plain files, but never without the user's say: an upload that
// would be stored unencrypted is refused unless the user agreed to it, now or once for all.
export class PlainUploadRefused extends Error {
  constructor() {
    super(uploadText.plainNeedsConsent);
    this.name = "PlainUploadRefused";
  }
}

export interface StoredFile {
  storage_path: string;
  columns: Record<string, string | number>;
  shareWaveform: boolean;
}

export interface UploadedTrack {
  trackId: string;
  stored: StoredFile;
}

const messageOf = (error: unknown) => toError(error).message;

export { choosePlainUploads, plainUploadsChosen } from "./plainConsent";

export async function dedupeTagFor(fingerprint: Uint8Array, userId: string, services: UploadServices = backendServices): Promise<string | null> {
  const hex = toHex(fingerprint);
  if (await services.hasLocalKey(userId)) return services.dedupeTag(userId, hex);
  // An account whose keys live on another computer gets no tag at all.
  const keyed = await services.hasKeyRow(userId).catch(() => true);
  return keyed ? null : `p1:${hex}`;
}

export async function findDuplicate(
  file: File,
  userId: string,
  services: UploadServices = backendServices,
): Promise<{ duplicateId: string | null; tag: string | null }> {
  let tag: string | null = null;
  try {
    tag = await dedupeTagFor(await contentFingerprint(file), userId, services);
  } catch {
    tag = null;
  }
  const none = () => null;
  if (tag) {
    const byTag = await services.trackWithTag(userId, tag).catch(none);
    if (byTag) return { duplicateId: byTag, tag };
  }
  const byName = await services.trackWithNameAndSize(userId, file.name, file.size).catch(none);
  return { duplicateId: byName, tag };
}

function readSlice(file: File, offset: number): Promise<Uint8Array> {
  const read = file.slice(offset, offset + sliceSize).arrayBuffer().then((buffer) => new Uint8Array(buffer));
  // Read ahead, it may fail before anyone waits for it; the wait still sees the failure.
  read.catch(() => {});
  return read;
}

// `cleared` settles once nothing stands against storing the file (the duplicate check): the
// slices go meanwhile, and the upload is finished only once it has settled, or cancelled when it
// rejects. Until it is finished the post stores nothing.
async function storeEncrypted(
  file: File,
  userId: string,
  trackId: string,
  services: UploadServices,
  cleared: Promise<void> = Promise.resolve(),
): Promise<StoredFile> {
  let refused = false;
  cleared.catch(() => (refused = true));
  // The native side posts the object while the slices arrive, so it needs the session first.
  const accessToken = await services.accessToken();
  if (!accessToken) throw new Error(uploadText.signInAgain);
  const target = { userId, trackId, supabaseUrl: backendUrl, anonKey: backendAnonKey, accessToken };
  const token = await services.uploadBegin({ size: file.size, ...target });
  if (services.readsFromDisk(file)) {
    // Handed over whole: the native side reads the file from the disk as the link takes it. The
    // upload is finished as soon as nothing stands against it, so the last byte goes the moment
    // the file has been read; a duplicate found before that cancels it.
    try {
      await services.uploadChosenFile(token, file);
      await cleared;
    } catch (error) {
      await services.uploadCancel(token).catch(() => {});
      throw refused ? error : new Error(uploadText.unreadable(messageOf(error)));
    }
    const { storage_path, ...columns } = await services.uploadFinish({ token, ...target });
    return { storage_path, columns, shareWaveform: false };
  }
  // The next slice is read while the bridge takes this one: the two run in other processes of the
  // engine, so they overlap, and the page never holds more than two slices.
  let next: Promise<Uint8Array> | null = file.size > 0 ? readSlice(file, 0) : null;
  try {
    for (let offset = 0; next && !refused; offset += sliceSize) {
      const bytes = await next;
      next = offset + sliceSize < file.size ? readSlice(file, offset + sliceSize) : null;
      try {
        await services.uploadAppend(token, bytes);
      } finally {
        releaseBytes(bytes);
      }
    }
  } catch (error) {
    next?.then(releaseBytes, () => {});
    await services.uploadCancel(token).catch(() => {});
    throw new Error(uploadText.unreadable(messageOf(error)));
  }
  try {
    await cleared;
  } catch (error) {
    next?.then(releaseBytes, () => {});
    await services.uploadCancel(token).catch(() => {});
    throw error;
  }
  const { storage_path, ...columns } = await services.uploadFinish({ token, ...target });
  return { storage_path, columns, shareWaveform: false };
}

// How an upload now would be stored: encrypted here, plain for an account without keys, or not
// at all (keys elsewhere, or the backend cannot tell).
export type StorageForm = "encrypted" | "plain" | "refused";

export async function storageForm(userId: string, services: UploadServices = backendServices): Promise<StorageForm> {
  if (await services.hasLocalKey(userId)) return "encrypted";
  const keyed = await services.hasKeyRow(userId).catch(() => true);
  return keyed ? "refused" : "plain";
}

// Whether an upload now would be stored unencrypted without the user having agreed to that once
// for all: the question to ask before reading or sending anything.
export async function plainConsentNeeded(userId: string, services: UploadServices = backendServices): Promise<boolean> {
  return (await storageForm(userId, services)) === "plain" && !services.plainUploadsChosen(userId);
}

export async function storeTrackFile(
  file: File,
  userId: string,
  trackId: string,
  services: UploadServices = backendServices,
  { allowPlain = false }: { allowPlain?: boolean } = {},
): Promise<StoredFile> {
  if (await services.hasLocalKey(userId)) return storeEncrypted(file, userId, trackId, services);
  let keyed: boolean;
  try {
    keyed = await services.hasKeyRow(userId);
  } catch {
    throw new Error(uploadText.offline);
  }
  if (keyed) throw new Error(uploadText.keysElsewhere);
  if (!allowPlain && !services.plainUploadsChosen(userId)) throw new PlainUploadRefused();
  const storage_path = `${userId}/${trackId}.${plainObjectExtension(file.name)}`;
  await services.putObject("tracks", storage_path, file, { upsert: false, contentType: file.type || undefined });
  return { storage_path, columns: {}, shareWaveform: true };
}

export async function saveContentHash(trackId: string, tag: string | null, services: UploadServices = backendServices): Promise<void> {
  if (tag !== null) await services.setContentHash(trackId, tag).catch(() => {});
}

const orNull = <T>(value: T | undefined | null, empty: (v: T) => boolean) =>
  value === undefined || value === null || empty(value) ? null : value;
const blank = (s: string) => s === "";
const zero = (n: number) => n === 0 || !Number.isFinite(n);

function yearOf(text: string | undefined): number | null {
  if (!text) return null;
  const year = Number.parseInt(text, 10);
  return Number.isNaN(year) ? null : year;
}

export function trackRow(input: UploadInput, trackId: string, stored: StoredFile, coverPath: string | null) {
  const { file, userId, meta = {}, info } = input;
  return {
    id: trackId,
    user_id: userId,
    title: meta.title || nameWithoutExtension(file.name),
    artist: orNull(meta.artist, blank),
    album: orNull(meta.album, blank),
    year: yearOf(meta.year),
    duration: orNull(info?.duration, zero),
    bitrate: orNull(info?.bitrate, zero),
    format: orNull(info?.format, blank),
    bpm: orNull(info?.bpm, zero),
    file_size: file.size,
    storage_path: stored.storage_path,
    original_filename: file.name,
    cover_art_path: coverPath,
    ...stored.columns,
  };
}

async function storeCover(cover: File, userId: string, trackId: string, services: UploadServices): Promise<string | null> {
  const subtype = cover.type.split("/")[1] || "jpg";
  const path = `${userId}/${trackId}.${subtype}`;
  try {
    await services.putObject("covers", path, cover, { upsert: true, contentType: cover.type || undefined });
    return path;
  } catch (error) {
    console.warn(uploadText.coverWarning, messageOf(error));
    return null;
  }
}

export async function uploadTrack(input: UploadInput, services: UploadServices = backendServices): Promise<UploadedTrack> {
  const { file, userId, coverFile, allowPlain } = input;
  const trackId = crypto.randomUUID();
  let stored: StoredFile;
  let tag: string | null;
  if (await services.hasLocalKey(userId)) {
    // Encrypted, the post starts at once and the duplicate check runs beside it: a slow link is
    // kept busy from the first byte, and a duplicate cancels the post before anything is stored.
    const check = findDuplicate(file, userId, services).catch(() => ({ duplicateId: null, tag: null }));
    const duplicate = check.then(({ duplicateId }) => {
      if (duplicateId) throw new Error(uploadText.duplicate);
    });
    duplicate.catch(() => {});
    try {
      stored = await storeEncrypted(file, userId, trackId, services, duplicate);
    } catch (error) {
      // A duplicate is the reason to give, whatever else went wrong meanwhile.
      await duplicate;
      throw error;
    }
    tag = (await check).tag;
  } else {
    const found = await findDuplicate(file, userId, services);
    if (found.duplicateId) throw new Error(uploadText.duplicate);
    tag = found.tag;
    stored = await storeTrackFile(file, userId, trackId, services, { allowPlain });
  }
  const coverPath = coverFile ? await storeCover(coverFile, userId, trackId, services) : null;
  try {
    await services.insertTrack(trackRow(input, trackId, stored, coverPath));
  } catch (error) {
    await services.removeObject("tracks", stored.storage_path).catch(() => {});
    if (coverPath) await services.removeObject("covers", coverPath).catch(() => {});
    throw toError(error);
  }
  await saveContentHash(trackId, tag, services);
  return { trackId, stored };
}
