// The facts every page reads off a track row, each written once: whether it is end-to-end
// encrypted, which object plays or downloads outside this program, and the public address of a
// stored picture (every path segment encoded, whatever the row holds).
import { backendUrl } from "./settings";

export interface EncryptionFacts {
  storage_path?: string | null;
  encryption_version?: number | null;
  web_storage_path?: string | null;
}

// The stored file's suffix of the encrypted format, for rows that predate the encryption record.
export const isEncryptedPath = (path: string | null | undefined) => (path ?? "").endsWith(".velm");

export function isEncrypted(track: Pick<EncryptionFacts, "storage_path" | "encryption_version">): boolean {
  return track.encryption_version != null || isEncryptedPath(track.storage_path);
}

// The object that plays or downloads outside this program: a plain track's own, else its web copy.
export function webPlayablePath(track: EncryptionFacts): string | null {
  if (isEncrypted(track)) return track.web_storage_path || null;
  return track.storage_path || null;
}

// An encrypted track is saved decrypted by this program; a plain one needs its object.
export const isDownloadable = (track: EncryptionFacts) => isEncrypted(track) || webPlayablePath(track) !== null;

export type PublicBucket = "covers" | "avatars";

export const encodeObjectPath = (path: string) => path.split("/").map(encodeURIComponent).join("/");

export function publicObjectUrl(bucket: PublicBucket, path: string | null | undefined): string | null {
  if (!path) return null;
  return `${backendUrl}/storage/v1/object/public/${bucket}/${encodeObjectPath(path)}`;
}

export const coverUrl = (path: string | null | undefined) => publicObjectUrl("covers", path);
export const avatarUrl = (path: string | null | undefined) => publicObjectUrl("avatars", path);
