import { openPGlite, openPostgres, type Driver, type Tx } from './driver.js'
import { migrate, migrations } from './migrations.js'

export type { Tx } from './driver.js'

/** Who a request runs as. Users carry the claims of their verified access token. */
export type Caller =
  | { role: 'anon' }
  | { role: 'authenticated'; userId: string; claims: Record<string, unknown> }
  /** The project's service role key: past row-level security, as a project's APIs let it. */
  | { role: 'service_role' }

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
  /** Tables of public whose row changes realtime sends (the publication supabase_realtime). */
  published: Set<string>
}

/** Runs a part of a user's transaction as the service role; see Database.asUser. */
export type System = <R>(part: (tx: Tx) => Promise<R>) => Promise<R>

const SERVICE_CLAIMS = '{"role":"service_role"}'

export interface DatabaseOptions {
  /** A PostgreSQL server's database (postgres://…); without one, PGlite in this process. */
  url?: string
  /** PGlite's folder; without one (and without a server) the data lives for this run only. */
  dataDir?: string
  log?: (line: string) => void
}

export class Database {
  /** Owner transactions of the stand-in's own emulation, one at a time as on PGlite (see admin). */
  private adminTurn: Promise<unknown> = Promise.resolve()

  private constructor(
    readonly driver: Driver,
    readonly catalog: Catalog,
  ) {}

  static async open(options: DatabaseOptions = {}): Promise<Database> {
    const driver = options.url ? await openPostgres(options.url, options.log ?? (() => {})) : await openPGlite(options.dataDir)
    try {
      await migrate(driver)
      return new Database(driver, await loadCatalog(driver))
    } catch (err) {
      await driver.close()
      const where = options.url ? 'the database' : (options.dataDir ?? 'the database')
      throw new Error(`${where}: ${err instanceof Error ? err.message : String(err)}`)
    }
  }

  /**
   * A project's database as it is, for the site on its own: the project keeps its schema (the
   * migrations are pushed to it), so nothing is set up here; a database that lacks one of this
   * version's migrations is refused.
   */
  static async connect(url: string, log: (line: string) => void): Promise<Database> {
    const driver = await openPostgres(url, log)
    try {
      const found = await driver.query<{ has: boolean }>(`select to_regclass('supabase_migrations.schema_migrations') is not null as has`)
      const applied = found.rows[0]!.has
        ? new Set((await driver.query<{ version: string }>(`select version from supabase_migrations.schema_migrations`)).rows.map((r) => r.version))
        : new Set<string>()
      const missing = migrations().filter((m) => !applied.has(m.version)).map((m) => `${m.version}_${m.name}`)
      if (missing.length) throw new Error(`the database lacks migration ${missing.join(', ')} of supabase/migrations/; push them first`)
      return new Database(driver, await loadCatalog(driver))
    } catch (err) {
      await driver.close()
      throw err
    }
  }

  get engine(): Driver['engine'] {
    return this.driver.engine
  }

  /** Runs `fn` in one transaction as the caller, so that row-level security applies to everything in it. */
  async as<T>(caller: Caller, fn: (tx: Tx) => Promise<T>): Promise<T> {
    return this.driver.transaction(async (tx) => {
      const claims = caller.role === 'authenticated' ? caller.claims : { role: caller.role }
      await tx.query(`select set_config('request.jwt.claims', $1, true), set_config('role', $2, true)`, [
        JSON.stringify(claims),
        caller.role,
      ])
      return fn(tx)
    })
  }

  /**
   * Runs `fn` in one transaction as the web site acting for a user: role "site_caller" (a member of
   * "authenticated", so every policy of a signed-in user applies, with the rights only the site
   * has besides) under the user's claims. `system` runs a part of the same transaction as the
   * project's service role (what the site does for the system in the midst of a user's request:
   * notifying someone else, copying an object), then returns to the user.
   */
  async asSiteCaller<T>(caller: Extract<Caller, { role: 'authenticated' }>, fn: (tx: Tx, system: System) => Promise<T>): Promise<T> {
    return this.driver.transaction(async (tx) => {
      const claims = JSON.stringify(caller.claims)
      const become = (role: string, asClaims: string) =>
        tx.query(`select set_config('request.jwt.claims', $1, true), set_config('role', $2, true)`, [asClaims, role])
      await become('site_caller', claims)
      const system: System = async (part) => {
        await become('service_role', SERVICE_CLAIMS)
        try {
          return await part(tx)
        } finally {
          // Back to the user, also after a refusal that the request goes on from. Should that fail,
          // the transaction has ended and nothing more runs in it.
          await become('site_caller', claims).catch(() => {})
        }
      }
      return fn(tx, system)
    })
  }

  /**
   * Runs `fn` in one transaction as the project's service role: what the site does for the system,
   * past row-level security, with the rights a hosted project's service role has.
   */
  async service<T>(fn: (tx: Tx) => Promise<T>): Promise<T> {
    return this.driver.transaction(async (tx) => {
      await tx.query(`select set_config('request.jwt.claims', $1, true), set_config('role', 'service_role', true)`, [SERVICE_CLAIMS])
      return fn(tx)
    })
  }

  /**
   * Runs `fn` in one transaction with the database owner's rights, for the stand-in's emulation of
   * what Supabase provides (accounts, sessions, stored objects, realtime). They run one at a time on
   * a server too: the limits on guesses are checked and counted inside them, as on PGlite.
   */
  async admin<T>(fn: (tx: Tx) => Promise<T>): Promise<T> {
    const turn = this.adminTurn.then(() => this.driver.transaction(fn))
    this.adminTurn = turn.catch(() => {})
    return turn
  }

  /** One statement with the owner's rights, outside a transaction. */
  query<T = Record<string, unknown>>(sql: string, params: unknown[] = []) {
    return this.driver.query<T>(sql, params)
  }

  listen(channel: string, onNotify: () => void): Promise<() => Promise<void>> {
    return this.driver.listen(channel, onNotify)
  }

  describe(): Promise<string> {
    return this.driver.describe()
  }

  async close(): Promise<void> {
    await this.driver.close()
  }

  /** Empties every table of data, keeping the schema and the buckets. */
  async reset(): Promise<void> {
    await this.driver.exec(`
      truncate auth.users, public.tracks, public.playlists, public.notifications, storage.objects,
               realtime.changes, site.device_links cascade;
    `)
  }
}

async function loadCatalog(pg: Driver): Promise<Catalog> {
  const columns = await pg.query<{ table: string; name: string; type: string; udt: string }>(`
    select c.relname::text as table, a.attname::text as name, format_type(a.atttypid, a.atttypmod) as type, t.typname as udt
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
                 join pg_attribute a on a.attrelid = k.conrelid and a.attnum = u.n order by u.i)::text[] as columns,
           r.relname as ref_table,
           array(select a.attname from unnest(k.confkey) with ordinality u(n, i)
                 join pg_attribute a on a.attrelid = k.confrelid and a.attnum = u.n order by u.i)::text[] as ref_columns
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
    select p.proname as name, p.proargnames::text[] as arg_names, p.proargmodes::text[] as arg_modes,
           array(select format_type(t, null) from unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) with ordinality u(t, i) order by i) as arg_types,
           array(select ty.typname from unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) with ordinality u(t, i)
                 join pg_type ty on ty.oid = u.t order by i)::text[] as arg_udts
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
  const published = await pg.query<{ name: string }>(
    `select tablename as name from pg_publication_tables where pubname = 'supabase_realtime' and schemaname = 'public'`,
  )
  return { tables, procedures, published: new Set(published.rows.map((r) => r.name)) }
}

export function quoteIdent(name: string): string {
  return `"${name.replaceAll('"', '""')}"`
}
