// An in-memory stand-in of the backend and the native upload commands, for pipeline tests.
import { vi } from "vitest";
import type { BeginArgs, FinishArgs, FinishResult, TrackInsert, UploadServices } from "@/lib/upload/services";

export interface FakeOptions {
  localKey?: boolean;
  keyRow?: boolean | "unreachable";
  // the remembered choice to upload without encryption on this computer
  plainChosen?: boolean;
  session?: boolean;
  failAppendAt?: number;
  failCover?: boolean;
  failInsert?: string;
  failPlain?: string;
  failHash?: boolean;
  failLookups?: boolean;
  // Files are ones the native side reads from the disk itself; reading one takes this long unless
  // cancelled, and fails with `failChosen` (when handed over) or `failReading` (at the finish).
  fromDisk?: boolean;
  chosenMs?: number;
  failChosen?: string;
  failReading?: string;
}

export function fakeServices(options: FakeOptions = {}) {
  const o = { localKey: false, keyRow: false, plainChosen: false, session: true, ...options };
  const rows: TrackInsert[] = [];
  const objects = new Map<string, Blob>();
  const appends: number[] = [];
  const staged = new Set<string>();
  const stops = new Map<string, () => void>();
  const reading = new Map<string, Promise<void>>();
  let tokens = 0;
  const finish = (args: FinishArgs): FinishResult => {
    const size = appends.reduce((a, b) => a + b, 0);
    const chunks = Math.max(1, Math.ceil(size / 65536));
    objects.set(`tracks/${args.userId}/${args.trackId}.velm`, new Blob([new Uint8Array(48 + size + 16 * chunks)]));
    return {
      storage_path: `${args.userId}/${args.trackId}.velm`,
      encryption_version: 1,
      key_id: "k-1",
      file_id: "f-1",
      wrapped_file_key: "w".repeat(80),
      chunk_size: 65536,
      plaintext_size: size,
      encrypted_size: 48 + size + 16 * chunks,
    };
  };
  const lookup = (match: (row: TrackInsert) => boolean) => {
    if (o.failLookups) throw new Error("offline");
    return (rows.find(match)?.id as string | undefined) ?? null;
  };
  const services = {
    hasLocalKey: vi.fn(async () => o.localKey),
    dedupeTag: vi.fn(async (_userId: string, fingerprint: string) => `k1:${fingerprint}`),
    hasKeyRow: vi.fn(async () => {
      if (o.keyRow === "unreachable") throw new Error("fetch failed");
      return o.keyRow;
    }),
    plainUploadsChosen: vi.fn(() => o.plainChosen),
    trackWithTag: vi.fn(async (userId: string, tag: string) => lookup((r) => r.user_id === userId && r.content_hash === tag)),
    trackWithNameAndSize: vi.fn(async (userId: string, name: string, size: number) =>
      lookup((r) => r.user_id === userId && r.original_filename === name && r.file_size === size),
    ),
    insertTrack: vi.fn(async (row: TrackInsert) => {
      if (o.failInsert) throw new Error(o.failInsert);
      rows.push({ ...row });
    }),
    setContentHash: vi.fn(async (trackId: string, tag: string) => {
      if (o.failHash) throw new Error("update refused");
      const row = rows.find((r) => r.id === trackId);
      if (row) row.content_hash = tag;
    }),
    putObject: vi.fn(async (bucket: string, path: string, file: Blob) => {
      if (bucket === "covers" && o.failCover) throw new Error("cover refused");
      if (bucket === "tracks" && o.failPlain) throw new Error(o.failPlain);
      objects.set(`${bucket}/${path}`, file);
    }),
    removeObject: vi.fn(async (bucket: string, path: string) => {
      objects.delete(`${bucket}/${path}`);
    }),
    accessToken: vi.fn(async () => (o.session ? "access-token" : null)),
    uploadBegin: vi.fn(async (_args: BeginArgs) => {
      const token = `token-${++tokens}`;
      staged.add(token);
      return token;
    }),
    uploadAppend: vi.fn(async (_token: string, bytes: Uint8Array) => {
      if (appends.length + 1 === o.failAppendAt) throw new Error("Unknown upload");
      appends.push(bytes.length);
    }),
    readsFromDisk: vi.fn((_file: File) => o.fromDisk === true),
    uploadChosenFile: vi.fn(async (token: string, file: File) => {
      if (o.failChosen) throw new Error(o.failChosen);
      reading.set(
        token,
        new Promise<void>((resolve) => {
          const timer = setTimeout(() => (appends.push(file.size), resolve()), o.chosenMs ?? 0);
          stops.set(token, () => (clearTimeout(timer), resolve()));
        }),
      );
    }),
    uploadCancel: vi.fn(async (token: string) => {
      staged.delete(token);
      stops.get(token)?.();
    }),
    uploadFinish: vi.fn(async (args: FinishArgs) => {
      await reading.get(args.token);
      if (!staged.has(args.token)) throw new Error("Unknown upload");
      staged.delete(args.token);
      if (o.failReading && reading.has(args.token)) throw new Error(o.failReading);
      return finish(args);
    }),
  } satisfies UploadServices;
  return { services, rows, objects, appends, staged };
}

// Node before 21 cannot transfer an ArrayBuffer; this one detaches it as the page's browser does,
// so that bytes released too early show in the tests.
export function ensureBufferTransfer(): void {
  if ("transfer" in ArrayBuffer.prototype) return;
  Object.defineProperty(ArrayBuffer.prototype, "transfer", {
    configurable: true,
    value(this: ArrayBuffer, length = this.byteLength) {
      return structuredClone(this, { transfer: [this] }).slice(0, length);
    },
  });
}
