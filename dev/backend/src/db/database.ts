import { readFileSync } from 'node:fs'
import { mkdir } from 'node:fs/promises'
import { createHash } from 'node:crypto'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { PGlite, type Transaction } from '@electric-sql/pglite'

const SCHEMA = readFileSync(fileURLToPath(new URL('./schema.sql', import.meta.url)), 'utf8')
const SCHEMA_VERSION = createHash('sha256').update(SCHEMA).digest('hex').slice(0, 16)

/** Who a request runs as. Users carry the claims of their verified access token. */
export type Caller = { role: 'anon' } | { role: 'authenticated'; userId: string; claims: Record<string, unknown> }

export type Tx = Transaction

export interface Column {
  name: string
  /** The type as Postgres writes it, usable in a cast. */
  type: string
  /** The short type name realtime messages carry ("uuid", "int4", "timestamptz"). */
  udt: string
}

export interface ForeignKey {
  column: string
  refTable: string
  refColumn: string
}

export interface Relation {
  name: string
  columns: Map<string, Column>
  primaryKey: string[]
  foreignKeys: ForeignKey[]
}

export interface Procedure {
  name: string
  args: Column[]
  result: Column[]
}

export interface Catalog {
  tables: Map<string, Relation>
  procedures: Map<string, Procedure>
}

export class Database {
  private constructor(
    readonly pg: PGlite,
    readonly catalog: Catalog,
  ) {}

  static async open(dataDir: string | undefined): Promise<Database> {
    if (dataDir) await mkdir(join(dataDir, 'db'), { recursive: true })
    const pg = dataDir ? await PGlite.create({ dataDir: join(dataDir, 'db') }) : await PGlite.create()
    const existing = await pg.query<{ exists: boolean }>(
      `select exists (select 1 from pg_namespace where nspname = 'app') as exists`,
    )
    if (!existing.rows[0]?.exists) {
      await pg.exec(SCHEMA)
      await pg.query(`insert into app.meta (key, value) values ('schema_version', $1)`, [SCHEMA_VERSION])
    } else {
      const found = await pg.query<{ value: string }>(`select value from app.meta where key = 'schema_version'`)
      if (found.rows[0]?.value !== SCHEMA_VERSION) {
        await pg.close()
        throw new Error(`${dataDir}: this data folder was made by another version of the stand-in; remove it and start again`)
      }
    }
    return new Database(pg, await loadCatalog(pg))
  }

  /** Runs `fn` in one transaction as the caller, so that row-level security applies to everything in it. */
  async as<T>(caller: Caller, fn: (tx: Tx) => Promise<T>): Promise<T> {
    return this.pg.transaction(async (tx) => {
      const claims = caller.role === 'anon' ? { role: 'anon' } : caller.claims
      await tx.query(`select set_config('request.jwt.claims', $1, true), set_config('role', $2, true)`, [
        JSON.stringify(claims),
        caller.role,
      ])
      return fn(tx)
    })
  }

  /** Runs `fn` in one transaction with the database owner's rights, for the stand-in's own bookkeeping. */
  async admin<T>(fn: (tx: Tx) => Promise<T>): Promise<T> {
    return this.pg.transaction(fn)
  }

  async close(): Promise<void> {
    await this.pg.close()
  }

  /** Empties every table of data, keeping the schema and the buckets. */
  async reset(): Promise<void> {
    await this.pg.exec(`
      truncate auth.users, public.tracks, public.playlists, public.notifications, storage.objects,
               realtime.changes, site.device_links cascade;
    `)
  }
}

async function loadCatalog(pg: PGlite): Promise<Catalog> {
  const columns = await pg.query<{ table: string; name: string; type: string; udt: string }>(`
    select c.relname as table, a.attname as name, format_type(a.atttypid, a.atttypmod) as type, t.typname as udt
    from pg_attribute a
    join pg_class c on c.oid = a.attrelid
    join pg_namespace n on n.oid = c.relnamespace
    join pg_type t on t.oid = a.atttypid
    where n.nspname = 'public' and c.relkind = 'r' and a.attnum > 0 and not a.attisdropped
    order by c.relname, a.attnum`)
  const tables = new Map<string, Relation>()
  for (const row of columns.rows) {
    let rel = tables.get(row.table)
    if (!rel) {
      rel = { name: row.table, columns: new Map(), primaryKey: [], foreignKeys: [] }
      tables.set(row.table, rel)
    }
    rel.columns.set(row.name, { name: row.name, type: row.type, udt: row.udt })
  }

  const constraints = await pg.query<{ table: string; type: string; columns: string[]; ref_table: string | null; ref_columns: string[] | null }>(`
    select c.relname as table, k.contype as type,
           array(select a.attname from unnest(k.conkey) with ordinality u(n, i)
                 join pg_attribute a on a.attrelid = k.conrelid and a.attnum = u.n order by u.i) as columns,
           r.relname as ref_table,
           array(select a.attname from unnest(k.confkey) with ordinality u(n, i)
                 join pg_attribute a on a.attrelid = k.confrelid and a.attnum = u.n order by u.i) as ref_columns
    from pg_constraint k
    join pg_class c on c.oid = k.conrelid
    join pg_namespace n on n.oid = c.relnamespace
    left join pg_class r on r.oid = k.confrelid
    left join pg_namespace rn on rn.oid = r.relnamespace
    where n.nspname = 'public' and k.contype in ('p', 'f') and (k.contype = 'p' or rn.nspname = 'public')`)
  for (const row of constraints.rows) {
    const rel = tables.get(row.table)
    if (!rel) continue
    if (row.type === 'p') rel.primaryKey = row.columns
    else if (row.columns.length === 1 && row.ref_table && row.ref_columns?.length === 1) {
      rel.foreignKeys.push({ column: row.columns[0]!, refTable: row.ref_table, refColumn: row.ref_columns[0]! })
    }
  }

  const procs = await pg.query<{ name: string; arg_names: string[] | null; arg_modes: string[] | null; arg_types: string[]; arg_udts: string[] }>(`
    select p.proname as name, p.proargnames as arg_names, p.proargmodes::text[] as arg_modes,
           array(select format_type(t, null) from unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) with ordinality u(t, i) order by i) as arg_types,
           array(select ty.typname from unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) with ordinality u(t, i)
                 join pg_type ty on ty.oid = u.t order by i) as arg_udts
    from pg_proc p join pg_namespace n on n.oid = p.pronamespace
    where n.nspname = 'public' and p.prokind = 'f'`)
  const procedures = new Map<string, Procedure>()
  for (const row of procs.rows) {
    const proc: Procedure = { name: row.name, args: [], result: [] }
    row.arg_types.forEach((type, i) => {
      const col = { name: row.arg_names?.[i] ?? `$${i + 1}`, type, udt: row.arg_udts[i] ?? type }
      const mode = row.arg_modes?.[i] ?? 'i'
      if (mode === 'i' || mode === 'b') proc.args.push(col)
      if (mode === 't' || mode === 'o' || mode === 'b') proc.result.push(col)
    })
    procedures.set(row.name, proc)
  }
  return { tables, procedures }
}

export function quoteIdent(name: string): string {
  return `"${name.replaceAll('"', '""')}"`
}
