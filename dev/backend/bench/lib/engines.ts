// Runs a benchmark on PGlite and on a throw-away PostgreSQL 15 server side by side. Started without a
// server (as scripts/bench.sh starts the stand-in's benchmarks), the file runs itself again under
// scripts/with-postgres.sh when the server is installed, so that one run gives both columns. Kept out
// of bench/ itself, where scripts/bench.sh runs every file as a benchmark.
import { spawn } from 'node:child_process'
import { existsSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { scratchDatabase } from '../../src/db/scratch.js'

const PG_BIN = process.env.VELMOR_PG_BIN ?? '/usr/lib/postgresql/15/bin'

/**
 * The engines to measure on: PGlite (database undefined) and, beside a server, a new database of it.
 * Answers null when this process only ran itself again beside a server; its exit status is set.
 */
export async function engines(script: string): Promise<{ name: string; database: () => Promise<{ url: string | undefined; drop(): Promise<void> }> }[] | null> {
  const server = process.env.VELMOR_STANDIN_SCRATCH_SERVER
  if (!server && process.env.VELMOR_BENCH_PGLITE_ONLY !== '1' && existsSync(`${PG_BIN}/postgres`)) {
    const wrapper = fileURLToPath(new URL('../../scripts/with-postgres.sh', import.meta.url))
    const again = spawn('bash', [wrapper, process.execPath, ...process.execArgv, fileURLToPath(script), ...process.argv.slice(2)], {
      stdio: 'inherit',
      detached: true,
    })
    // Stopping this run stops the one beside the server (its whole group), which then removes its cluster.
    for (const signal of ['SIGINT', 'SIGTERM'] as const) process.on(signal, () => process.kill(-again.pid!, signal))
    process.exitCode = await new Promise<number>((resolve) => again.on('close', (status) => resolve(status ?? 1)))
    return null
  }
  // The server's database is made here, so that the PGlite run stays on PGlite.
  delete process.env.VELMOR_STANDIN_SCRATCH_SERVER
  return [
    { name: 'PGlite', database: async () => ({ url: undefined, drop: async () => {} }) },
    ...(server ? [{ name: 'PostgreSQL', database: () => scratchDatabase(server) }] : []),
  ]
}
