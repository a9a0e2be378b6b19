import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import type { Driver, Tx } from './driver.js'

const here = (name: string) => fileURLToPath(new URL(name, import.meta.url))

/** The stand-in's emulation of what Supabase itself provides; see the file. */
export const BASE_FILE = here('./supabase.sql')
/** The product's own schema, the same files that set up a hosted project. */
export const MIGRATIONS_DIR = here('../../../../supabase/migrations')

export interface Migration {
  version: string
  name: string
  file: string
}

/** supabase/migrations/ in order, named as the Supabase command line names them: `<timestamp>_<name>.sql`. */
export function migrations(dir = MIGRATIONS_DIR): Migration[] {
  return readdirSync(dir)
    .filter((f) => f.endsWith('.sql'))
    .sort()
    .map((f) => {
      const m = /^(\d{14})_([a-z0-9_]+)\.sql$/.exec(f)
      if (!m) throw new Error(`${join(dir, f)}: a migration is named <14-digit timestamp>_<name>.sql`)
      return { version: m[1]!, name: m[2]!, file: join(dir, f) }
    })
}

/**
 * The schema version a data folder of the first released stand-in carries (the first 16 hex digits
 * of the SHA-256 of its one schema file). Folders of the development versions that came after it,
 * before the migrations, carry other stamps and cannot be brought forward.
 */
export const FIRST_RELEASE = '7c374fe5013e0a41'
const FIRST_RELEASE_FILE = here('./first-release.sql')

async function exists(tx: Tx, relation: string): Promise<boolean> {
  return (await tx.query<{ found: boolean }>(`select to_regclass($1) is not null as found`, [relation])).rows[0]!.found
}

/**
 * Sets the database up, or brings it forward: the base, a first-release folder's own step, then every
 * migration not yet recorded in supabase_migrations.schema_migrations. All in one transaction, so a
 * step that fails leaves the database as it was.
 */
export async function migrate(db: Driver, dir = MIGRATIONS_DIR): Promise<void> {
  const files = migrations(dir)
  await db.transaction(async (tx) => {
    // Stand-ins starting on one database at once take turns.
    await tx.query(`select pg_advisory_xact_lock(7331001)`)
    let firstRelease = false
    if (await exists(tx, 'app.meta')) {
      const stamp = (await tx.query<{ value: string }>(`select value from app.meta where key = 'schema_version'`)).rows[0]?.value
      if (stamp !== FIRST_RELEASE) {
        throw new Error(`the database was made by a development version of the stand-in (schema ${stamp ?? 'unknown'}) that cannot be brought forward; only folders of released versions are`)
      }
      firstRelease = !(await exists(tx, 'supabase_migrations.schema_migrations'))
    }
    await tx.exec(readFileSync(BASE_FILE, 'utf8'))
    if (firstRelease) await tx.exec(readFileSync(FIRST_RELEASE_FILE, 'utf8'))
    const applied = new Set((await tx.query<{ version: string }>(`select version from supabase_migrations.schema_migrations`)).rows.map((r) => r.version))
    const known = new Set(files.map((f) => f.version))
    const unknown = [...applied].filter((v) => !known.has(v)).sort()
    if (unknown.length) {
      throw new Error(`the database has migration ${unknown.join(', ')}, which this version of the stand-in does not know: it was made by a newer one`)
    }
    for (const m of files) {
      if (applied.has(m.version)) continue
      const text = readFileSync(m.file, 'utf8')
      try {
        await tx.exec(text)
      } catch (err) {
        throw new Error(`migration ${m.version}_${m.name}: ${err instanceof Error ? err.message : String(err)}`)
      }
      await tx.query(`insert into supabase_migrations.schema_migrations (version, name, statements) values ($1, $2, $3)`, [m.version, m.name, [text]])
    }
    await tx.query(`select realtime.follow_publication()`)
  })
}
