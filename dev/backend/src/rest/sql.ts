import { quoteIdent, type Catalog, type Column, type Procedure, type Relation } from '../db/database.js'
import { QueryError, type Filter, type OrderTerm, type Query, type SelectItem } from './query.js'

/** Collects bound values; statements only ever hold their placeholders. */
export class Params {
  readonly values: unknown[] = []

  add(value: unknown): string {
    this.values.push(value)
    return `$${this.values.length}`
  }
}

/** What a select reads from: a table of the catalog or the rows of a remote procedure. */
export interface Source {
  name: string
  columns: Map<string, Column>
  relation: Relation | null
}

export function tableSource(catalog: Catalog, name: string): Source {
  const relation = catalog.tables.get(name)
  if (!relation) {
    throw new QueryError(404, 'PGRST205', `Could not find the table 'public.${name}' in the schema cache`)
  }
  return { name, columns: relation.columns, relation }
}

export function column(source: Source, name: string): Column {
  const col = source.columns.get(name)
  if (!col) throw new QueryError(400, '42703', `column ${source.name}.${name} does not exist`)
  return col
}

function relationship(catalog: Catalog, from: Relation, target: string): { child: boolean; fromColumn: string; toColumn: string; rel: Relation } {
  const rel = catalog.tables.get(target)
  if (!rel) throw new QueryError(400, 'PGRST200', `Could not find a relationship between '${from.name}' and '${target}' in the schema cache`)
  const found: { child: boolean; fromColumn: string; toColumn: string; rel: Relation }[] = []
  for (const fk of from.foreignKeys) if (fk.refTable === target) found.push({ child: false, fromColumn: fk.column, toColumn: fk.refColumn, rel })
  for (const fk of rel.foreignKeys) if (fk.refTable === from.name) found.push({ child: true, fromColumn: fk.refColumn, toColumn: fk.column, rel })
  if (found.length === 0) throw new QueryError(400, 'PGRST200', `Could not find a relationship between '${from.name}' and '${target}' in the schema cache`)
  if (found.length > 1) throw new QueryError(300, 'PGRST201', `Could not embed because more than one relationship was found for '${from.name}' and '${target}'`)
  return found[0]!
}

export function selectList(catalog: Catalog, source: Source, items: SelectItem[], alias: string, depth = 0): string {
  return items
    .map((item) => {
      if (item.kind === 'star') return `${alias}.*`
      if (item.kind === 'column') return `${alias}.${quoteIdent(column(source, item.name).name)} as ${quoteIdent(item.alias)}`
      if (!source.relation) throw new QueryError(400, 'PGRST200', `Could not find a relationship for '${item.relation}' in the schema cache`)
      const link = relationship(catalog, source.relation, item.relation)
      const inner = `_t${depth + 1}`
      const innerSource: Source = { name: link.rel.name, columns: link.rel.columns, relation: link.rel }
      const list = selectList(catalog, innerSource, item.items.length ? item.items : [{ kind: 'star' }], inner, depth + 1)
      const from = `from public.${quoteIdent(link.rel.name)} ${inner} where ${inner}.${quoteIdent(link.toColumn)} = ${alias}.${quoteIdent(link.fromColumn)}`
      const e = `_e${depth + 1}`
      return link.child
        ? `coalesce((select json_agg(${e}) from (select ${list} ${from}) ${e}), '[]'::json) as ${quoteIdent(item.alias)}`
        : `(select to_json(${e}) from (select ${list} ${from}) ${e}) as ${quoteIdent(item.alias)}`
    })
    .join(', ')
}

function filterSql(source: Source, f: Filter, alias: string, params: Params): string {
  const col = column(source, f.column)
  const ref = `${alias}.${quoteIdent(col.name)}`
  let expr: string
  switch (f.op) {
    case 'is':
      expr = `${ref} is ${(f.value as string).toLowerCase()}`
      break
    case 'in':
      // A bound array is a constant to the planner: it can pick the key's index by the list's length
      // and test each row against a hashed list, where a subquery's array left it scanning every row
      // the row rules let through against the whole list.
      expr = `${ref} = any (${params.add(f.value)}::${col.type}[])`
      break
    case 'like':
    case 'ilike':
      expr = `${ref}::text ${f.op} ${params.add((f.value as string).replaceAll('*', '%'))}`
      break
    default: {
      const sign = { eq: '=', neq: '<>', gt: '>', gte: '>=', lt: '<', lte: '<=' }[f.op]
      expr = `${ref} ${sign} ${params.add(f.value)}::${col.type}`
    }
  }
  return f.negate ? `not (${expr})` : expr
}

export function whereSql(source: Source, filters: Filter[], alias: string, params: Params): string {
  return filters.length ? ` where ${filters.map((f) => filterSql(source, f, alias, params)).join(' and ')}` : ''
}

function orderSql(source: Source, order: OrderTerm[], alias: string): string {
  if (!order.length) return ''
  return ` order by ${order
    .map((o) => `${alias}.${quoteIdent(column(source, o.column).name)} ${o.descending ? 'desc' : 'asc'}${o.nulls ? ` nulls ${o.nulls}` : ''}`)
    .join(', ')}`
}

function pageSql(q: Query, params: Params): string {
  return `${q.limit !== null ? ` limit ${params.add(q.limit)}::bigint` : ''}${q.offset ? ` offset ${params.add(q.offset)}::bigint` : ''}`
}

/** A read: one row holding the JSON array text in "body" and its number of rows in "n". */
export function readSql(catalog: Catalog, source: Source, from: string, q: Query, params: Params): string {
  const list = selectList(catalog, source, q.select, '_t0')
  return `select coalesce(json_agg(_r), '[]'::json)::text as body, count(*)::int as n from (select ${list} from ${from} _t0${whereSql(source, q.filters, '_t0', params)}${orderSql(source, q.order, '_t0')}${pageSql(q, params)}) _r`
}

export function countSql(source: Source, from: string, q: Query, params: Params): string {
  return `select count(*)::bigint as n from ${from} _t0${whereSql(source, q.filters, '_t0', params)}`
}

/** Wraps a data-changing statement that returns rows so that its rows come back as JSON text and a count. */
export function representationSql(catalog: Catalog, source: Source, statement: string, q: Query): string {
  const list = selectList(catalog, source, q.select, '_t0')
  return `with _w as (${statement} returning _t0.*) select (select coalesce(json_agg(_r), '[]'::json)::text from (select ${list} from _w _t0) _r) as body, (select count(*) from _w)::bigint as n`
}

export function procedureCall(proc: Procedure, args: Record<string, unknown>, params: Params): string {
  const given = Object.keys(args)
  const unknown = given.filter((k) => !proc.args.some((a) => a.name === k))
  const missing = proc.args.filter((a) => !(a.name in args))
  if (unknown.length || missing.length) {
    throw new QueryError(
      404,
      'PGRST202',
      `Could not find the function public.${proc.name}(${given.sort().join(', ')}) in the schema cache`,
      `Searched for the function public.${proc.name} with parameters ${given.sort().join(', ') || 'none'}`,
    )
  }
  const parts = proc.args.map((a) => `${quoteIdent(a.name)} => ${argumentSql(a, args[a.name], params)}`)
  return `public.${quoteIdent(proc.name)}(${parts.join(', ')})`
}

function argumentSql(arg: Column, value: unknown, params: Params): string {
  if (value === null || value === undefined) return `null::${arg.type}`
  if (arg.type.endsWith('[]')) {
    if (!Array.isArray(value)) throw new QueryError(400, '22P02', `malformed array literal for argument ${arg.name}`)
    return `array(select json_array_elements_text(${params.add(JSON.stringify(value))}::json))::${arg.type}`
  }
  if (arg.type === 'json' || arg.type === 'jsonb') return `${params.add(JSON.stringify(value))}::${arg.type}`
  const text = typeof value === 'object' ? JSON.stringify(value) : String(value)
  return `${params.add(text)}::${arg.type}`
}
