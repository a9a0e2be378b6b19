// The processes of one running program: its own and WebKit's children, which share its home.
import { readdirSync, readFileSync } from "node:fs";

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
