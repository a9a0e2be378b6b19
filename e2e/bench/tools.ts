// What the benchmarks share: the processes of one running program, the long recording uploaded.
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { wavTone } from "../lib/tone";

const MiB = 1_048_576;

// The program's processes: its own and WebKit's children, which share its home.
export function programProcesses(home: string, names: RegExp): { pid: number; name: string }[] {
  const found: { pid: number; name: string }[] = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const name = names.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1];
      if (name && readFileSync(`/proc/${pid}/environ`, "utf8").includes(`HOME=${home}\0`)) found.push({ pid: Number(pid), name });
    } catch {
      // gone, or not ours
    }
  }
  return found;
}

// The program's memory: the sum of its processes' proportional set sizes, in MiB, and each
// process's (by name).
export function programPssMiB(home: string): { total: number; processes: Record<string, number> } {
  const processes: Record<string, number> = {};
  let total = 0;
  for (const { pid, name } of programProcesses(home, /^Name:\s*(velmor\S*|WebKitWebProces|WebKitNetworkPr|WebKitGPUProces)$/m)) {
    try {
      const kB = Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))?.[1] ?? 0);
      total += kB;
      processes[name] = Math.round(((processes[name] ?? 0) * 1024 + kB) / 1024);
    } catch {
      // gone
    }
  }
  return { total: Math.round(total / 1024), processes };
}

// A 200 MiB WAV in the program's home, as a user's long take.
export function writeLongTake(home: string): { file: string; bytes: Buffer } {
  const bytes = wavTone((200 * MiB) / 88_200);
  const file = path.join(home, "long take.wav");
  writeFileSync(file, bytes);
  return { file, bytes };
}

// `count` tracks of the user's, newest first as "Track 1" by "Artist 1" (artist i % 97, album i % 13).
export async function insertTracks(backend: { sql(text: string, params?: unknown[]): Promise<unknown> }, userId: string, count: number) {
  await backend.sql(
    `insert into public.tracks (user_id, title, artist, album, duration, bitrate, format, file_size, storage_path, original_filename, created_at)
     select $1::uuid, 'Track ' || i, 'Artist ' || (i % 97), 'Album ' || (i % 13), 60 + i % 300, 320, 'MP3', 4000000 + i,
            $1::text || '/' || gen_random_uuid() || '.mp3', 'track-' || i || '.mp3', now() - (i || ' minutes')::interval
     from generate_series(1, $2::int) as i`,
    [userId, count],
  );
}
