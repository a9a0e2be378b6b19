// Finds the library tracks that folder sync uploaded: by the recorded track ids, by file name and
// size for files recorded without one, and those uploaded around the same time.
import type { SupabaseClient } from "@supabase/supabase-js";
import type { ImportedFile } from "@/lib/commands";
import type { TrackRecord } from "@/lib/data/tracks";

export const importedColumns = "id, title, artist, original_filename, file_size, created_at";
export type ImportedRow = Pick<TrackRecord, "id" | "title" | "artist" | "original_filename" | "file_size" | "created_at">;
export type FoundTrack = ImportedRow & { path: string | null };

// The user's rows by one of three filters; a failed read answers no rows.
export interface ImportedReads {
  files(): Promise<ImportedFile[]>;
  byIds(ids: string[]): Promise<ImportedRow[]>;
  byNames(names: string[]): Promise<ImportedRow[]>;
  between(fromIso: string, toIso: string): Promise<ImportedRow[]>;
}

const idSlice = 100;
const nameSlice = 50;
const beforeMs = 60_000;
const afterMs = 600_000;

function slices<T>(items: T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}

const quietly = (read: Promise<ImportedRow[]>) => read.catch((): ImportedRow[] => []);

export async function findImportedTracks(reads: ImportedReads): Promise<FoundTrack[]> {
  const files = await reads.files();
  const kept = new Map<string, FoundTrack>();

  const withIds = files.filter((f) => f.trackId);
  for (const slice of slices([...new Set(withIds.map((f) => f.trackId!))], idSlice)) {
    for (const row of await quietly(reads.byIds(slice))) {
      if (!kept.has(row.id)) kept.set(row.id, { ...row, path: withIds.find((f) => f.trackId === row.id)!.path });
    }
  }

  const withoutIds = files.filter((f) => !f.trackId);
  for (const slice of slices([...new Set(withoutIds.map((f) => f.name))], nameSlice)) {
    for (const row of await quietly(reads.byNames(slice))) {
      const file = withoutIds.find((f) => f.name === row.original_filename && f.size === row.file_size);
      if (file && !kept.has(row.id)) kept.set(row.id, { ...row, path: file.path });
    }
  }

  if (kept.size > 0) {
    const times = [...kept.values()].map((r) => Date.parse(r.created_at));
    const from = new Date(Math.min(...times) - beforeMs).toISOString();
    const to = new Date(Math.max(...times) + afterMs).toISOString();
    for (const row of await quietly(reads.between(from, to))) {
      if (!kept.has(row.id)) kept.set(row.id, { ...row, path: null });
    }
  }

  return [...kept.values()].sort((a, b) => (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : 0));
}

// The reads against the backend, each limited to the user's own rows.
export function backendReads(client: SupabaseClient, userId: string, files: () => Promise<ImportedFile[]>): ImportedReads {
  const mine = () => client.from("tracks").select(importedColumns).eq("user_id", userId);
  const rows = async (read: PromiseLike<{ data: unknown; error: unknown }>) => {
    const { data, error } = await read;
    return error ? [] : ((data as ImportedRow[] | null) ?? []);
  };
  return {
    files,
    byIds: (ids) => rows(mine().in("id", ids)),
    byNames: (names) => rows(mine().in("original_filename", names)),
    between: (from, to) => rows(mine().gte("created_at", from).lte("created_at", to)),
  };
}
