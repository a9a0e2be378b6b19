import { restCaller, restError } from '../callers.js'
import type { Context } from '../context.js'
import { quoteIdent, type Caller, type Tx } from '../db/database.js'
import { HttpError, json, rawJson, type Reply, type Request, type Router } from '../http.js'
import { parsePrefer, parseQuery, QueryError, type Query } from './query.js'
import { countSql, Params, procedureCall, readSql, representationSql, tableSource, whereSql, type Source } from './sql.js'

const OBJECT_MEDIA = 'application/vnd.pgrst.object+json'
const BODY_LIMIT = 16 * 1024 * 1024

const PG_STATUS: Record<string, number> = {
  '23503': 409,
  '23505': 409,
  '23502': 400,
  '23514': 400,
  '42703': 400,
  '42P10': 400,
  '42883': 404,
  '42P01': 404,
  '21000': 400,
  P0001: 400,
}

function mapPgError(err: unknown, caller: Caller): HttpError | null {
  const e = err as { code?: unknown; message?: unknown; detail?: unknown; hint?: unknown }
  if (typeof e?.code !== 'string' || typeof e.message !== 'string') return null
  let status = /^PT[1-5]\d\d$/.test(e.code) ? Number(e.code.slice(2)) : (PG_STATUS[e.code] ?? (e.code.startsWith('22') ? 400 : 500))
  if (e.code === '42501') status = caller.role === 'anon' ? 401 : 403
  return restError(status, e.code, e.message, typeof e.detail === 'string' ? e.detail : null, typeof e.hint === 'string' ? e.hint : null)
}

async function run<T>(ctx: Context, caller: Caller, fn: (tx: Tx) => Promise<T>): Promise<T> {
  try {
    return await ctx.db.as(caller, async (tx) => {
      // As PostgREST's pre-request hook: an ended session or a second factor still to pass is refused first.
      await tx.query(`select app.check_request()`)
      return fn(tx)
    })
  } catch (err) {
    if (err instanceof QueryError) throw restError(err.status, err.code, err.message, err.details, err.hint)
    throw mapPgError(err, caller) ?? err
  }
}

function wantsObject(req: Request): boolean {
  const accept = req.header('accept') ?? ''
  if (accept.includes(OBJECT_MEDIA)) return true
  const known = accept === '' || /(^|,)\s*(\*\/\*|application\/json|application\/\*)/.test(accept)
  if (!known) throw restError(406, 'PGRST107', `None of these media types are available: ${accept}`)
  return false
}

function answerRows(req: Request, status: number, body: string, count: number, headers: Record<string, string>): Reply {
  if (wantsObject(req)) {
    if (count !== 1) {
      throw restError(406, 'PGRST116', 'Cannot coerce the result to a single JSON object', `The result contains ${count} rows`)
    }
    return rawJson(status, body.slice(1, -1), headers)
  }
  return rawJson(status, body, headers)
}

function parse(req: Request): Query {
  try {
    return parseQuery(req.url.searchParams)
  } catch (err) {
    if (err instanceof QueryError) throw restError(err.status, err.code, err.message, err.details, err.hint)
    throw err
  }
}

async function read(ctx: Context, req: Request, source: Source, from: string, q: Query, args: Params): Promise<Reply> {
  const caller = restCaller(ctx, req)
  const prefer = parsePrefer(req.header('prefer'))
  const object = wantsObject(req)
  return run(ctx, caller, async (tx) => {
    const params = new Params()
    params.values.push(...args.values)
    // The rows are counted in the query: parsing a long answer only to count it costs more than the read.
    const rows = await tx.query<{ body: string; n: number }>(readSql(ctx.db.catalog, source, from, q, params), params.values)
    const { body, n } = rows.rows[0]!
    let total: number | null = null
    if (prefer.count) {
      const countParams = new Params()
      countParams.values.push(...args.values)
      total = Number((await tx.query<{ n: string }>(countSql(source, from, q, countParams), countParams.values)).rows[0]!.n)
    }
    const range = n > 0 ? `${q.offset}-${q.offset + n - 1}` : '*'
    const headers = { 'Content-Range': `${range}/${total ?? '*'}` }
    const partial = total !== null && (q.offset > 0 || q.offset + n < total)
    if (object) return answerRows(req, 200, body, n, headers)
    return rawJson(partial ? 206 : 200, body, headers)
  })
}

function rowsOf(body: unknown): Record<string, unknown>[] {
  const rows = Array.isArray(body) ? body : [body]
  for (const row of rows) {
    if (typeof row !== 'object' || row === null || Array.isArray(row)) {
      throw restError(400, 'PGRST102', 'All object keys must match')
    }
  }
  return rows as Record<string, unknown>[]
}

export function restRoutes(ctx: Context, router: Router): void {
  const catalog = ctx.db.catalog

  router.on('GET', '/rest/v1/?', async (req) => {
    restCaller(ctx, req)
    return json(200, { swagger: '2.0', info: { title: 'Velmor local stand-in' } })
  })

  router.on('GET', '/rest/v1/(?<table>[^/]+)', async (req) => {
    const source = sourceOf(req.params.table!)
    return read(ctx, req, source, `public.${quoteIdent(source.name)}`, parse(req), new Params())
  })

  router.on('POST', '/rest/v1/(?<table>[^/]+)', async (req) => {
    const caller = restCaller(ctx, req)
    const source = sourceOf(req.params.table!)
    const q = parse(req)
    const prefer = parsePrefer(req.header('prefer'))
    if (prefer.missingDefault) throw restError(400, 'PGRST100', 'Prefer: missing=default is not available on this server')
    const rows = rowsOf(await req.json(BODY_LIMIT))
    const keys = q.columns ?? [...new Set(rows.flatMap((r) => Object.keys(r)))]
    for (const k of keys) {
      if (!source.columns.has(k)) throw restError(400, 'PGRST204', `Could not find the '${k}' column of '${source.name}' in the schema cache`)
    }
    if (keys.length === 0) throw restError(400, 'PGRST100', 'Inserting rows without columns is not available on this server')
    const cols = keys.map(quoteIdent).join(', ')
    const table = `public.${quoteIdent(source.name)}`
    let statement = `insert into ${table} as _t0 (${cols}) select ${cols} from json_populate_recordset(null::${table}, $1::json)`
    if (prefer.resolution) {
      const target = q.onConflict ?? source.relation!.primaryKey
      for (const c of target) if (!source.columns.has(c)) throw restError(400, '42703', `column ${source.name}.${c} does not exist`)
      const targetSql = target.map(quoteIdent).join(', ')
      const updated = keys.filter((k) => !target.includes(k))
      const set = (updated.length ? updated : keys).map((k) => `${quoteIdent(k)} = excluded.${quoteIdent(k)}`).join(', ')
      statement += prefer.resolution === 'ignore' ? ` on conflict (${targetSql}) do nothing` : ` on conflict (${targetSql}) do update set ${set}`
    }
    const payload = JSON.stringify(rows)
    return mutate(caller, req, source, statement, [payload], q, 201, prefer.representation, prefer.count)
  })

  router.on('PATCH', '/rest/v1/(?<table>[^/]+)', async (req) => {
    const caller = restCaller(ctx, req)
    const source = sourceOf(req.params.table!)
    const q = parse(req)
    const prefer = parsePrefer(req.header('prefer'))
    noPaging(q)
    const body = await req.json(BODY_LIMIT)
    if (typeof body !== 'object' || body === null || Array.isArray(body)) throw restError(400, 'PGRST102', 'The update body must be one JSON object')
    const keys = Object.keys(body)
    for (const k of keys) {
      if (!source.columns.has(k)) throw restError(400, 'PGRST204', `Could not find the '${k}' column of '${source.name}' in the schema cache`)
    }
    if (q.filters.length === 0) throw restError(400, '21000', 'UPDATE requires a WHERE clause')
    const table = `public.${quoteIdent(source.name)}`
    if (keys.length === 0) {
      return prefer.representation ? answerRows(req, 200, '[]', 0, { 'Content-Range': '*/0' }) : { status: 204, headers: { 'Content-Range': '*/0' }, body: null }
    }
    const params = new Params()
    params.add(JSON.stringify(body))
    const set = keys.map((k) => `${quoteIdent(k)} = _p.${quoteIdent(k)}`).join(', ')
    const statement = `update ${table} as _t0 set ${set} from json_populate_record(null::${table}, $1::json) as _p${whereSql(source, q.filters, '_t0', params)}`
    return mutate(caller, req, source, statement, params.values, q, 200, prefer.representation, prefer.count)
  })

  router.on('DELETE', '/rest/v1/(?<table>[^/]+)', async (req) => {
    const caller = restCaller(ctx, req)
    const source = sourceOf(req.params.table!)
    const q = parse(req)
    const prefer = parsePrefer(req.header('prefer'))
    noPaging(q)
    if (q.filters.length === 0) throw restError(400, '21000', 'DELETE requires a WHERE clause')
    const params = new Params()
    const statement = `delete from public.${quoteIdent(source.name)} as _t0${whereSql(source, q.filters, '_t0', params)}`
    return mutate(caller, req, source, statement, params.values, q, 200, prefer.representation, prefer.count)
  })

  const callProcedure = async (req: Request, args: Record<string, unknown>): Promise<Reply> => {
    const proc = catalog.procedures.get(req.params.fn!)
    if (!proc) throw restError(404, 'PGRST202', `Could not find the function public.${req.params.fn}(${Object.keys(args).sort().join(', ')}) in the schema cache`)
    const params = new Params()
    let call: string
    try {
      call = procedureCall(proc, args, params)
    } catch (err) {
      if (err instanceof QueryError) throw restError(err.status, err.code, err.message, err.details, err.hint)
      throw err
    }
    if (proc.result.length === 0) {
      const caller = restCaller(ctx, req)
      return run(ctx, caller, async (tx) => {
        const row = (await tx.query<{ body: string }>(`select to_json(${call})::text as body`, params.values)).rows[0]!
        return rawJson(200, row.body)
      })
    }
    const source: Source = { name: proc.name, columns: new Map(proc.result.map((c) => [c.name, c])), relation: null }
    return read(ctx, req, source, call, parse(req), params)
  }

  router.on('POST', '/rest/v1/rpc/(?<fn>[^/]+)', async (req) => {
    restCaller(ctx, req)
    const body = await req.json(BODY_LIMIT)
    if (body !== undefined && (typeof body !== 'object' || body === null || Array.isArray(body))) {
      throw restError(400, 'PGRST102', 'The arguments must be one JSON object')
    }
    // Filters in the query string apply to the procedure's rows.
    return callProcedure(req, (body ?? {}) as Record<string, unknown>)
  })

  async function mutate(
    caller: Caller,
    req: Request,
    source: Source,
    statement: string,
    values: unknown[],
    q: Query,
    status: number,
    representation: boolean,
    count: boolean,
  ): Promise<Reply> {
    const object = wantsObject(req)
    return run(ctx, caller, async (tx) => {
      if (representation || object) {
        const row = (await tx.query<{ body: string; n: string }>(representationSql(catalog, source, statement, q), values)).rows[0]!
        const n = Number(row.n)
        const headers = { 'Content-Range': n > 0 ? `0-${n - 1}/${count ? n : '*'}` : `*/${count ? 0 : '*'}` }
        if (!representation) return { status: status === 201 ? 201 : 204, headers, body: null }
        return answerRows(req, status, row.body, n, headers)
      }
      const result = await tx.query(statement, values)
      const n = result.affectedRows ?? 0
      const headers = { 'Content-Range': `*/${count ? n : '*'}` }
      return { status: status === 201 ? 201 : 204, headers, body: null }
    })
  }

  function sourceOf(name: string): Source {
    try {
      return tableSource(catalog, name)
    } catch (err) {
      if (err instanceof QueryError) throw restError(err.status, err.code, err.message, err.details, err.hint)
      throw err
    }
  }
}

function noPaging(q: Query): void {
  if (q.limit !== null || q.offset !== 0 || q.order.length) {
    throw restError(400, 'PGRST100', 'limit, offset and order on updates and deletes are not available on this server')
  }
}
