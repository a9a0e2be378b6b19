// What the upload pipeline needs of the backend and of the native side, behind one small
// interface so that the pipeline's rules can be checked without either.
import { getBackendClient } from "../backend";
import type { BeginArgs, FinishArgs, FinishResult } from "../commands";
import { appendUpload, invokeNative } from "../native";
import { toError } from "../errors";
import { shellInternals } from "../shell/internals";
import { isPickedFile } from "./picked";
import { plainUploadsChosen } from "./plainConsent";

export type { BeginArgs, FinishArgs, FinishResult } from "../commands";

export type TrackInsert = Record<string, string | number | null>;

export interface UploadServices {
  hasLocalKey(userId: string): Promise<boolean>;
  dedupeTag(userId: string, fingerprint: string): Promise<string | null>;
  // Whether the account has a key row; throws when the backend cannot be read.
  hasKeyRow(userId: string): Promise<boolean>;
  // Whether the user chose, on this computer, to upload without encryption and without being asked.
  plainUploadsChosen(userId: string): boolean;
  // The id of one of the user's tracks that matches, or null; throws when the read fails.
  trackWithTag(userId: string, tag: string): Promise<string | null>;
  trackWithNameAndSize(userId: string, name: string, size: number): Promise<string | null>;
  insertTrack(row: TrackInsert): Promise<void>;
  setContentHash(trackId: string, tag: string): Promise<void>;
  putObject(bucket: "tracks" | "covers", path: string, file: Blob, options: { upsert: boolean; contentType?: string }): Promise<void>;
  removeObject(bucket: "tracks" | "covers", path: string): Promise<void>;
  accessToken(): Promise<string | null>;
  uploadBegin(args: BeginArgs): Promise<string>;
  uploadAppend(token: string, bytes: Uint8Array): Promise<void>;
  // Whether the native side can read this file from the disk itself (one the user chose or
  // dropped from the desktop), and the call that hands it over whole. It answers at once: the
  // file is read as the upload goes, and `uploadFinish` tells how that went.
  readsFromDisk(file: File): boolean;
  uploadChosenFile(token: string, file: File): Promise<void>;
  uploadCancel(token: string): Promise<void>;
  uploadFinish(args: FinishArgs): Promise<FinishResult>;
}

const fail = (error: { message: string } | null) => {
  if (error) throw new Error(error.message);
};

// The upload page asks whether this computer holds the key just before the pipeline asks again:
// an answer a moment old is taken rather than a second trip to the keychain before the upload
// starts. A key removed meanwhile still stops the upload, where the native side looks for it.
const localKeyMemoMs = 1000;
let localKeyMemo: { userId: string; at: number; answer: Promise<boolean> } | null = null;

export const backendServices: UploadServices = {
  hasLocalKey(userId) {
    const now = Date.now();
    if (localKeyMemo && localKeyMemo.userId === userId && now - localKeyMemo.at < localKeyMemoMs) return localKeyMemo.answer;
    const answer = invokeNative("keys_local_id", { userId })
      .catch(() => null)
      .then((keyId) => typeof keyId === "string" && keyId !== "");
    localKeyMemo = { userId, at: now, answer };
    return answer;
  },
  dedupeTag: (userId, fingerprint) => invokeNative("dedupe_tag", { userId, fingerprint }),
  async hasKeyRow(userId) {
    const { data, error } = await getBackendClient().from("user_keys").select("key_id").eq("user_id", userId).limit(1).maybeSingle();
    fail(error);
    return data !== null;
  },
  plainUploadsChosen,
  async trackWithTag(userId, tag) {
    const { data, error } = await getBackendClient()
      .from("tracks")
      .select("id")
      .eq("user_id", userId)
      .eq("content_hash", tag)
      .limit(1)
      .maybeSingle();
    fail(error);
    return (data as { id: string } | null)?.id ?? null;
  },
  async trackWithNameAndSize(userId, name, size) {
    const { data, error } = await getBackendClient()
      .from("tracks")
      .select("id")
      .eq("user_id", userId)
      .eq("original_filename", name)
      .eq("file_size", size)
      .limit(1)
      .maybeSingle();
    fail(error);
    return (data as { id: string } | null)?.id ?? null;
  },
  async insertTrack(row) {
    fail((await getBackendClient().from("tracks").insert(row)).error);
  },
  async setContentHash(trackId, tag) {
    fail((await getBackendClient().from("tracks").update({ content_hash: tag }).eq("id", trackId)).error);
  },
  async putObject(bucket, path, file, { upsert, contentType }) {
    fail((await getBackendClient().storage.from(bucket).upload(path, file, { upsert, contentType })).error);
  },
  async removeObject(bucket, path) {
    fail((await getBackendClient().storage.from(bucket).remove([path])).error);
  },
  async accessToken() {
    const { data } = await getBackendClient().auth.getSession();
    return data.session?.access_token ?? null;
  },
  uploadBegin: (args) => invokeNative("upload_begin", { args }),
  async uploadAppend(token, bytes) {
    await appendUpload(token, bytes);
  },
  readsFromDisk: (file) => isPickedFile(file) && shellInternals() !== undefined,
  async uploadChosenFile(token, file) {
    // The file as it came, with no name given: a name would wrap it in a new file that the engine
    // no longer knows the place of.
    const form = new FormData();
    form.append("file", file);
    try {
      await shellInternals()!.invoke("upload_append", form, { headers: { "x-upload-token": token } });
    } catch (reason) {
      throw toError(reason);
    }
  },
  async uploadCancel(token) {
    await invokeNative("upload_cancel", { token });
  },
  uploadFinish: (args) => invokeNative("upload_finish", { args }),
};
