// Another account on the machine must not read the database (refresh tokens, keys) or the objects.
import { chmod, lstat, mkdtemp, readdir, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { startStandin } from '../src/standin.js'
import { signedIn, uploadTrack } from './helpers.js'

const made: string[] = []
afterAll(async () => {
  for (const dir of made) await rm(dir, { recursive: true, force: true })
})

/** Every entry under `dir` (itself included) that anyone but its owner may use. */
async function open(dir: string): Promise<string[]> {
  const found: string[] = []
  const walk = async (path: string) => {
    const st = await lstat(path)
    if (st.mode & 0o077) found.push(`${path.slice(dir.length) || '/'} ${(st.mode & 0o777).toString(8)}`)
    if (st.isDirectory()) for (const name of await readdir(path)) await walk(join(path, name))
  }
  await walk(dir)
  return found
}

/** What an earlier version left behind: every folder and file open to everyone. */
async function openUp(path: string): Promise<void> {
  const st = await lstat(path)
  await chmod(path, st.isDirectory() ? 0o777 : 0o666)
  if (st.isDirectory()) for (const name of await readdir(path)) await openUp(join(path, name))
}

describe('the data folder', () => {
  it('is the owner\'s only, new or left open by an earlier run, and stays so as the database writes', async () => {
    const dataDir = join(await mkdtemp(join(tmpdir(), 'velmor-data-')), 'data')
    made.push(dirname(dataDir))
    for (const run of ['new', 'left open']) {
      const s = await startStandin({ backendPort: 0, sitePort: 0, testEndpoints: true, dataDir, log: () => {} })
      try {
        expect([run, await open(dataDir)]).toEqual([run, []])
        // Sign-in writes a refresh token, an upload an object; a checkpoint makes the database write its files.
        const user = await signedIn(s)
        await uploadTrack(user)
        await s.sql(`create table if not exists public.scratch as select generate_series(1, 50000) as n`)
        await s.sql('checkpoint')
        expect([run, 'after writes', await open(dataDir)]).toEqual([run, 'after writes', []])
      } finally {
        await s.stop()
      }
      await openUp(dataDir)
    }
  }, 120_000)
})
