import type { Tx } from '../src/db/driver.js'

const SCHEMAS = `('public', 'app', 'site', 'auth', 'storage', 'realtime', 'supabase_migrations')`

/**
 * Everything of a database's schema that decides what it does, as sorted text: columns with their
 * types, defaults and rights; constraints, indexes, views, functions with their bodies and rights,
 * triggers, policies, schema rights and what realtime publishes. Two databases with the same shape
 * behave alike.
 */
export async function schemaShape(db: Pick<Tx, 'query'>): Promise<string[]> {
  const parts = [
    `select format('column %s.%s %s %s default %s acl %s', c.oid::regclass, a.attname, format_type(a.atttypid, a.atttypmod),
            case when a.attnotnull then 'not null' else 'null' end, pg_get_expr(d.adbin, d.adrelid), a.attacl::text)
     from pg_attribute a join pg_class c on c.oid = a.attrelid join pg_namespace n on n.oid = c.relnamespace
     left join pg_attrdef d on d.adrelid = a.attrelid and d.adnum = a.attnum
     where n.nspname in ${SCHEMAS} and c.relkind in ('r', 'v') and a.attnum > 0 and not a.attisdropped`,
    `select format('relation %s %s rls %s acl %s', c.oid::regclass, c.relkind, c.relrowsecurity,
            (select array_agg(x::text order by x::text) from unnest(c.relacl) x))
     from pg_class c join pg_namespace n on n.oid = c.relnamespace where n.nspname in ${SCHEMAS} and c.relkind in ('r', 'v', 'S')`,
    `select format('constraint %s %s', k.conrelid::regclass, pg_get_constraintdef(k.oid))
     from pg_constraint k join pg_namespace n on n.oid = k.connamespace where n.nspname in ${SCHEMAS} and k.conrelid <> 0`,
    `select 'index ' || pg_get_indexdef(i.indexrelid) from pg_index i join pg_class c on c.oid = i.indrelid
     join pg_namespace n on n.oid = c.relnamespace where n.nspname in ${SCHEMAS}`,
    `select format('view %s %s', c.oid::regclass, pg_get_viewdef(c.oid)) from pg_class c join pg_namespace n on n.oid = c.relnamespace
     where n.nspname in ${SCHEMAS} and c.relkind = 'v'`,
    `select format('function %s acl %s %s', p.oid::regprocedure, (select array_agg(x::text order by x::text) from unnest(p.proacl) x),
            pg_get_functiondef(p.oid))
     from pg_proc p join pg_namespace n on n.oid = p.pronamespace where n.nspname in ${SCHEMAS}`,
    `select 'trigger ' || pg_get_triggerdef(t.oid) from pg_trigger t join pg_class c on c.oid = t.tgrelid
     join pg_namespace n on n.oid = c.relnamespace where n.nspname in ${SCHEMAS} and not t.tgisinternal`,
    `select format('policy %s.%s %s %s %s %s using %s check %s', schemaname, tablename, policyname, permissive, roles, cmd, qual, with_check)
     from pg_policies where schemaname in ${SCHEMAS}`,
    `select format('schema %s acl %s', nspname, (select array_agg(x::text order by x::text) from unnest(nspacl) x))
     from pg_namespace where nspname in ${SCHEMAS}`,
    `select format('published %s.%s', schemaname, tablename) from pg_publication_tables where pubname = 'supabase_realtime'`,
    `select format('default acl %s %s', defaclobjtype, defaclacl::text) from pg_default_acl`,
  ]
  const lines: string[] = []
  for (const sql of parts) lines.push(...(await db.query<{ line: string }>(`select line from (${sql}) as t(line)`)).rows.map((r) => r.line))
  return lines.sort()
}
