import type { IncomingMessage, ServerResponse } from 'node:http'
import { Readable } from 'node:stream'

export interface Reply {
  status: number
  headers?: Record<string, string>
  body?: string | Buffer | Readable | null
}

export class HttpError extends Error {
  constructor(readonly reply: Reply) {
    super(`HTTP ${reply.status}`)
  }
}

export interface Request {
  method: string
  url: URL
  /** Path segments after the route prefix, percent-decoded. */
  params: Record<string, string>
  headers: IncomingMessage['headers']
  raw: IncomingMessage
  header(name: string): string | undefined
  /** The whole body, refused with 413 beyond `limit` bytes. */
  body(limit?: number): Promise<Buffer>
  json(limit?: number): Promise<unknown>
}

export type Handler = (req: Request) => Promise<Reply>

interface Matcher {
  method: string
  pattern: RegExp
  handler: Handler
}

const JSON_LIMIT = 1024 * 1024

export function json(status: number, value: unknown, headers: Record<string, string> = {}): Reply {
  return {
    status,
    headers: { 'Content-Type': 'application/json; charset=utf-8', ...headers },
    body: JSON.stringify(value),
  }
}

export function rawJson(status: number, text: string, headers: Record<string, string> = {}): Reply {
  return { status, headers: { 'Content-Type': 'application/json; charset=utf-8', ...headers }, body: text }
}

export function empty(status: number, headers: Record<string, string> = {}): Reply {
  return { status, headers, body: null }
}

/**
 * One entry of a route table, as the native side's command table: a method, a path pattern and a
 * named handler of the context and the request. `mount` registers a table in its order.
 */
export type Route<C> = readonly [method: string, path: string, handler: (ctx: C, req: Request) => Promise<Reply>]

export function mount<C>(router: Router, ctx: C, routes: readonly Route<C>[]): void {
  for (const [method, path, handler] of routes) router.on(method, path, (req) => handler(ctx, req))
}

export class Router {
  private routes: Matcher[] = []

  /** `path` is a regular expression source; named groups become params. */
  on(method: string, path: string, handler: Handler): this {
    this.routes.push({ method, pattern: new RegExp(`^${path}$`), handler })
    return this
  }

  match(method: string, pathname: string): { handler: Handler; params: Record<string, string> } | 'method' | null {
    let pathMatched = false
    for (const route of this.routes) {
      const m = route.pattern.exec(pathname)
      if (!m) continue
      pathMatched = true
      if (route.method !== method && !(route.method === 'GET' && method === 'HEAD')) continue
      const params: Record<string, string> = {}
      for (const [k, v] of Object.entries(m.groups ?? {})) {
        if (v === undefined) continue
        const decoded = safeDecode(v)
        if (decoded === null) throw new HttpError(json(400, { error: 'Malformed percent-encoding in the path' }))
        params[k] = decoded
      }
      return { handler: route.handler, params }
    }
    return pathMatched ? 'method' : null
  }
}

function safeDecode(text: string): string | null {
  try {
    return decodeURIComponent(text)
  } catch {
    return null
  }
}

function makeRequest(raw: IncomingMessage, url: URL, params: Record<string, string>): Request {
  let consumed: Promise<Buffer> | null = null
  const body = (limit = JSON_LIMIT): Promise<Buffer> => {
    consumed ??= readBody(raw, limit)
    return consumed
  }
  return {
    method: raw.method ?? 'GET',
    url,
    params,
    headers: raw.headers,
    raw,
    header(name) {
      const v = raw.headers[name.toLowerCase()]
      return Array.isArray(v) ? v.join(', ') : v
    },
    body,
    async json(limit = JSON_LIMIT) {
      const buf = await body(limit)
      if (buf.length === 0) return undefined
      try {
        return JSON.parse(buf.toString('utf8'))
      } catch {
        throw new HttpError(json(400, { error: 'The request body is not valid JSON' }))
      }
    },
  }
}

function readBody(raw: IncomingMessage, limit: number): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = []
    let size = 0
    raw.on('data', (chunk: Buffer) => {
      size += chunk.length
      if (size > limit) {
        reject(new HttpError(json(413, { error: 'The request body is too large' })))
        raw.destroy()
        return
      }
      chunks.push(chunk)
    })
    raw.on('end', () => resolve(Buffer.concat(chunks)))
    raw.on('error', reject)
  })
}

const EXPOSED = [
  'Content-Range',
  'Content-Length',
  'Content-Type',
  'Content-Disposition',
  'Content-Location',
  'Accept-Ranges',
  'ETag',
  'Last-Modified',
  'Location',
  'Preference-Applied',
  'X-Supabase-Api-Version',
].join(', ')

/**
 * Who a server answers: the Host values it goes by (so that a name rebound to 127.0.0.1 reaches
 * nothing) and the origins whose pages may call it and read its answers.
 */
export interface Audience {
  hosts: ReadonlySet<string>
  origins: ReadonlySet<string>
}

/** The refusal of a request from outside the audience, or null when it may go on. */
export function outsider(req: IncomingMessage, audience: Audience): Reply | null {
  const host = req.headers.host?.toLowerCase()
  if (host === undefined || !audience.hosts.has(host)) {
    const message = `This server answers only for ${[...audience.hosts].join(' and ')}`
    return json(421, { error: 'Misdirected request', message })
  }
  // A page of any other origin must not act here either: a form post needs no preflight.
  const origin = req.headers.origin
  if (origin !== undefined && !audience.origins.has(origin)) {
    return json(403, { error: 'Forbidden', message: `Requests from ${origin} are not allowed` })
  }
  return null
}

function corsHeaders(req: IncomingMessage, audience: Audience): Record<string, string> {
  const origin = req.headers.origin
  const allowed = origin !== undefined && audience.origins.has(origin)
  return {
    ...(allowed ? { 'Access-Control-Allow-Origin': origin, 'Access-Control-Expose-Headers': EXPOSED } : {}),
    Vary: 'Origin',
    'X-Content-Type-Options': 'nosniff',
  }
}

export function serve(
  router: Router,
  audience: Audience,
  onError: (err: unknown) => void,
): (raw: IncomingMessage, res: ServerResponse) => void {
  return (raw, res) => {
    void (async () => {
      const cors = corsHeaders(raw, audience)
      let reply: Reply
      try {
        const url = new URL(raw.url ?? '/', 'http://127.0.0.1')
        const refused = outsider(raw, audience)
        if (refused) reply = refused
        else if (raw.method === 'OPTIONS') {
          reply = empty(204, {
            'Access-Control-Allow-Methods': 'GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS',
            'Access-Control-Allow-Headers': raw.headers['access-control-request-headers'] ?? '*',
            'Access-Control-Max-Age': '600',
          })
        } else {
          const found = router.match(raw.method ?? 'GET', url.pathname)
          if (found === null) reply = json(404, { error: 'Not found', message: 'Not found' })
          else if (found === 'method') reply = json(405, { error: 'Method not allowed', message: 'Method not allowed' })
          else reply = await found.handler(makeRequest(raw, url, found.params))
        }
      } catch (err) {
        if (err instanceof HttpError) reply = err.reply
        else {
          onError(err)
          reply = json(500, { error: 'Internal error', message: 'Internal error' })
        }
      }
      write(res, raw, reply, cors)
    })()
  }
}

function write(res: ServerResponse, req: IncomingMessage, reply: Reply, cors: Record<string, string>): void {
  const headers = { ...cors, ...(reply.headers ?? {}) }
  const body = reply.body
  if (body instanceof Readable) {
    res.writeHead(reply.status, headers)
    if (req.method === 'HEAD') {
      body.destroy()
      res.end()
      return
    }
    body.on('error', () => res.destroy())
    body.pipe(res)
    return
  }
  if (body !== null && body !== undefined && headers['Content-Length'] === undefined) {
    headers['Content-Length'] = String(Buffer.byteLength(body))
  }
  res.writeHead(reply.status, headers)
  if (req.method === 'HEAD' || body === null || body === undefined) res.end()
  else res.end(body)
  // Drain what the client still sends so the connection can be reused.
  if (!req.complete) req.resume()
}

export function bearer(req: Request): string | undefined {
  const auth = req.header('authorization')
  if (!auth) return undefined
  const m = /^Bearer\s+(\S+)$/i.exec(auth)
  return m?.[1]
}
