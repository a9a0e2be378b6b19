// A row of public.tracks written straight into the stand-in's database, added `daysAgo` days ago:
// the library as a person has it, without uploading every file through the pages.
import type { Standin } from "./standin";

export async function addTrackRow(backend: Standin, user: { id: string }, id: string, row: Record<string, unknown>, daysAgo: number, fileSize: number) {
  const columns = { id, user_id: user.id, file_size: fileSize, original_filename: `${row.title}.wav`, ...row };
  const names = Object.keys(columns);
  await backend.sql(
    `insert into public.tracks (${names.join(", ")}, created_at) values (${names.map((_, i) => `$${i + 1}`).join(", ")}, now() - interval '${daysAgo} days')`,
    Object.values(columns),
  );
}
