import { join } from 'node:path'
import { mkdir } from 'node:fs/promises'
import { PGlite } from '@electric-sql/pglite'
import pg from 'pg'

export interface Result<T> {
  rows: T[]
  /** Rows an insert, update or delete touched. */
  affectedRows: number
}

/** One transaction, or the database outside one. Values are always bound, never spliced. */
export interface Tx {
  query<T = Record<string, unknown>>(sql: string, params?: unknown[]): Promise<Result<T>>
  /** Runs several statements without parameters, as a schema file holds them. */
  exec(sql: string): Promise<void>
}

/** The engine under the stand-in: PGlite in this process, or a PostgreSQL server. */
export interface Driver extends Tx {
  readonly engine: 'pglite' | 'postgres'
  transaction<T>(fn: (tx: Tx) => Promise<T>): Promise<T>
  /** Calls `onNotify` for every notification on `channel`; answers how to stop. */
  listen(channel: string, onNotify: () => void): Promise<() => Promise<void>>
  /** What the engine is doing now, for a test that stood still: connections, waits, open transactions. */
  describe(): Promise<string>
  close(): Promise<void>
}

export async function openPGlite(dataDir: string | undefined): Promise<Driver> {
  if (dataDir) await mkdir(join(dataDir, 'db'), { recursive: true })
  const db = dataDir ? await PGlite.create({ dataDir: join(dataDir, 'db') }) : await PGlite.create()
  type Queryable = Pick<PGlite, 'query' | 'exec'>
  const wrap = (q: Queryable): Tx => ({
    async query<T>(sql: string, params: unknown[] = []) {
      const r = await q.query<T>(sql, params)
      return { rows: r.rows, affectedRows: r.affectedRows ?? 0 }
    },
    async exec(sql: string) {
      await q.exec(sql)
    },
  })
  return {
    engine: 'pglite',
    ...wrap(db),
    // PGlite runs one transaction at a time; the others wait their turn.
    transaction: (fn) => db.transaction((tx) => fn(wrap(tx))),
    listen: async (channel, onNotify) => db.listen(channel, onNotify),
    describe: async () => 'PGlite',
    close: () => db.close(),
  }
}

// Rows read as PGlite reads them, so that the stand-in's code sees the same values on either engine:
// bigints as numbers (counts, sequence values) and dates at midnight UTC.
const types = {
  getTypeParser(oid: number, format?: 'text' | 'binary') {
    if (oid === 20) return (text: string) => Number(text)
    if (oid === 1016) return (text: string) => (pg.types.getTypeParser(1016 as never)(text) as string[]).map(Number)
    if (oid === 1082) return (text: string) => new Date(`${text}T00:00:00Z`)
    return format === 'binary' ? pg.types.getTypeParser(oid, 'binary') : pg.types.getTypeParser(oid)
  },
} as pg.CustomTypesConfig

export async function openPostgres(url: string, log: (line: string) => void): Promise<Driver> {
  const pool = new pg.Pool({ connectionString: url, types, max: 10 })
  // A connection the server ended while idle is dropped from the pool; the next query takes another.
  pool.on('error', (err) => log(`database: ${err.message}`))
  const wrap = (q: pg.Pool | pg.PoolClient): Tx => ({
    async query<T>(sql: string, params: unknown[] = []) {
      const r = await q.query(sql, params)
      return { rows: r.rows as T[], affectedRows: r.rowCount ?? 0 }
    },
    async exec(sql: string) {
      await q.query(sql)
    },
  })
  try {
    await pool.query('select 1')
  } catch (err) {
    await pool.end()
    throw new Error(`cannot reach the database: ${err instanceof Error ? err.message : String(err)}`)
  }
  const listeners = new Set<pg.Client>()
  return {
    engine: 'postgres',
    ...wrap(pool),
    async transaction(fn) {
      const client = await pool.connect()
      let broken: Error | undefined
      try {
        await client.query('begin')
        const result = await fn(wrap(client))
        await client.query('commit')
        return result
      } catch (err) {
        try {
          await client.query('rollback')
        } catch (rollbackErr) {
          broken = rollbackErr as Error
        }
        throw err
      } finally {
        client.release(broken)
      }
    },
    async listen(channel, onNotify) {
      const client = new pg.Client({ connectionString: url, types })
      client.on('error', (err) => log(`database: ${err.message}`))
      await client.connect()
      client.on('notification', (n) => {
        if (n.channel === channel) onNotify()
      })
      await client.query(`listen "${channel.replaceAll('"', '""')}"`)
      listeners.add(client)
      return async () => {
        listeners.delete(client)
        await client.end()
      }
    },
    // On a connection of its own: the pool's may all be taken.
    async describe() {
      const head = `pool: ${pool.totalCount} connections, ${pool.idleCount} idle, ${pool.waitingCount} queries waiting for one`
      const client = new pg.Client({ connectionString: url, types, connectionTimeoutMillis: 5_000, statement_timeout: 5_000 })
      try {
        await client.connect()
        const { rows } = await client.query(
          `select pid, state, wait_event_type, wait_event, pg_blocking_pids(pid) as blocked_by,
                  round(extract(epoch from now() - xact_start)::numeric, 1) as in_transaction_s, left(query, 200) as query
             from pg_stat_activity where datname = current_database() and pid <> pg_backend_pid() order by xact_start nulls last`,
        )
        return [head, ...rows.map((r) => JSON.stringify(r))].join('\n')
      } catch (err) {
        return `${head}\nthe server's sessions could not be read: ${err instanceof Error ? err.message : String(err)}`
      } finally {
        await client.end().catch(() => {})
      }
    },
    async close() {
      await Promise.all([...listeners].map((c) => c.end()))
      await pool.end()
    },
  }
}
