import { chmod, lstat, mkdir, readdir } from 'node:fs/promises'
import { join } from 'node:path'
import { isMainThread } from 'node:worker_threads'

/**
 * The data folder holds refresh tokens, keys and objects: it and everything in it is the owner's only.
 * PGlite lays out a new database world-readable and writable whatever the umask, so what exists is
 * narrowed after the database opened too; files the database makes later follow the umask.
 */
export async function makeDataFolder(dir: string): Promise<void> {
  // Worker threads share the process's umask and may not change it; the walk below still narrows.
  if (isMainThread) process.umask(process.umask() | 0o077)
  await mkdir(dir, { recursive: true, mode: 0o700 })
  await ownerOnly(dir)
}

/** Takes every right of group and others from `path` and, for a folder, everything under it; links are left as they are. */
export async function ownerOnly(path: string): Promise<void> {
  const st = await lstat(path)
  if (st.isSymbolicLink()) return
  if (st.mode & 0o077) await chmod(path, st.mode & 0o700)
  if (st.isDirectory()) for (const name of await readdir(path)) await ownerOnly(join(path, name))
}
