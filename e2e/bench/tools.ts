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

// A 200 MiB WAV in the program's home, as a user's long take.
export function writeLongTake(home: string): { file: string; bytes: Buffer } {
  const bytes = wavTone((200 * MiB) / 88_200);
  const file = path.join(home, "long take.wav");
  writeFileSync(file, bytes);
  return { file, bytes };
}
