import { randomBytes } from 'node:crypto'
import pg from 'pg'

/**
 * A new, empty database on a PostgreSQL server, for one test run of the stand-in; `drop` removes it
 * and ends whatever is still connected to it. `server` is any database URL on that server.
 */
export async function scratchDatabase(server: string): Promise<{ url: string; drop(): Promise<void> }> {
  const name = `velmor_${randomBytes(6).toString('hex')}`
  const admin = new pg.Client({ connectionString: server })
  await admin.connect()
  try {
    await admin.query(`create database ${name}`)
  } finally {
    await admin.end()
  }
  const url = new URL(server)
  url.pathname = `/${name}`
  return {
    url: url.toString(),
    async drop() {
      const c = new pg.Client({ connectionString: server })
      await c.connect()
      try {
        await c.query(`drop database if exists ${name} with (force)`)
      } finally {
        await c.end()
      }
    },
  }
}
