import type { Context } from '../context.js'
import type { Caller, Tx } from '../db/database.js'
import { HttpError, json, type Reply, type Request, type Router } from '../http.js'
import { signJwt, verifyJwt } from '../auth/jwt.js'
import { restCaller } from '../callers.js'
import { TooLarge } from './blobs.js'
import { inertType, notAPicture, OBJECT_ANSWER_HEADERS, SNIFF_BYTES, storedType } from './content.js'

/** Larger than any track the program uploads (the pages send at most 500 MB, encryption adds little). */
export const OBJECT_LIMIT = 1024 * 1024 * 1024

interface ObjectRow {
  id: string
  bucket_id: string
  name: string
  owner: string | null
  content_type: string
  size: string
  cache_control: string | null
  blob: string
  created_at: Date
  updated_at: Date
}

export function storageError(status: number, error: string, message: string): HttpError {
  return new HttpError(json(status, { statusCode: String(status), error, message }))
}

const notFound = () => storageError(404, 'not_found', 'Object not found')

function checkedType(bucketId: string, claimed: string, head: Uint8Array): string {
  const type = storedType(bucketId, claimed, head)
  if (type === null) throw storageError(415, 'invalid_mime_type', notAPicture(bucketId))
  return type
}

/** Object names: non-empty segments joined by "/", none of them "." or "..", no control characters. */
export function checkObjectName(name: string | undefined): string {
  if (
    !name ||
    name.length > 1024 ||
    /[\u0000-\u001f\u007f]/.test(name) ||
    name.split('/').some((s) => s === '' || s === '.' || s === '..')
  ) {
    throw storageError(400, 'InvalidKey', `Invalid key: ${name ?? ''}`)
  }
  return name
}

function mapStorageError(err: unknown): HttpError | null {
  const code = (err as { code?: unknown })?.code
  if (code === '23505') return storageError(409, 'Duplicate', 'The resource already exists')
  if (code === '42501') return storageError(403, 'Unauthorized', 'new row violates row-level security policy')
  if (code === '23503') return storageError(404, 'Bucket not found', 'Bucket not found')
  return null
}

async function asCaller<T>(ctx: Context, caller: Caller, fn: (tx: Tx) => Promise<T>): Promise<T> {
  try {
    return await ctx.db.as(caller, fn)
  } catch (err) {
    throw mapStorageError(err) ?? err
  }
}

async function bucket(ctx: Context, id: string): Promise<{ id: string; public: boolean }> {
  const found = (await ctx.db.query<{ id: string; public: boolean }>(`select id, public from storage.buckets where id = $1`, [id])).rows[0]
  if (!found) throw storageError(404, 'Bucket not found', 'Bucket not found')
  return found
}

function contentDisposition(download: string | null, name: string): Record<string, string> {
  if (download === null) return {}
  const fileName = download === '' ? (name.split('/').pop() ?? name) : download
  const ascii = fileName.replace(/[^\x20-\x7e]/g, '_').replace(/["\\]/g, '_')
  return { 'Content-Disposition': `attachment; filename="${ascii}"; filename*=UTF-8''${encodeURIComponent(fileName)}` }
}

/** Serves an object's bytes, honouring one byte range. */
async function serveObject(ctx: Context, req: Request, obj: ObjectRow, download: string | null): Promise<Reply> {
  const size = Number(obj.size)
  const headers: Record<string, string> = {
    ...OBJECT_ANSWER_HEADERS,
    // Also for what an earlier version stored under any type it was given.
    'Content-Type': inertType(obj.content_type),
    'Cache-Control': `max-age=${obj.cache_control ?? '3600'}`,
    'Accept-Ranges': 'bytes',
    ETag: `"${obj.blob}"`,
    'Last-Modified': new Date(obj.updated_at).toUTCString(),
    ...contentDisposition(download, obj.name),
  }
  const range = parseRange(req.header('range'), size)
  if (range === 'unsatisfiable') {
    return { status: 416, headers: { ...OBJECT_ANSWER_HEADERS, 'Content-Range': `bytes */${size}`, 'Content-Type': 'application/json' }, body: JSON.stringify({ statusCode: '416', error: 'InvalidRange', message: 'The requested range is not satisfiable' }) }
  }
  if (range) {
    return {
      status: 206,
      headers: { ...headers, 'Content-Range': `bytes ${range.start}-${range.end}/${size}`, 'Content-Length': String(range.end - range.start + 1) },
      body: ctx.blobs.read(obj.blob, range.start, range.end),
    }
  }
  return { status: 200, headers: { ...headers, 'Content-Length': String(size) }, body: size === 0 ? '' : ctx.blobs.read(obj.blob) }
}

/** One range of the form bytes=a-b, a- or -n; anything else (several ranges, other units) is served whole. */
export function parseRange(header: string | undefined, size: number): { start: number; end: number } | 'unsatisfiable' | null {
  if (!header) return null
  const m = /^bytes=(\d*)-(\d*)$/.exec(header.trim())
  if (!m) return null
  const [, a, b] = m as unknown as [string, string, string]
  if (a === '' && b === '') return null
  if (a === '') {
    const n = Number(b)
    if (n === 0 || size === 0) return 'unsatisfiable'
    return { start: Math.max(0, size - n), end: size - 1 }
  }
  const start = Number(a)
  if (start >= size) return 'unsatisfiable'
  const end = b === '' ? size - 1 : Math.min(Number(b), size - 1)
  if (end < start) return null
  return { start, end }
}

export function storageRoutes(ctx: Context, router: Router): void {
  const base = '/storage/v1/object'

  const upload = (mode: 'create' | 'update') => async (req: Request): Promise<Reply> => {
    const caller = restCaller(ctx, req)
    await bucket(ctx, req.params.bucket!)
    const name = checkObjectName(req.params.path)
    const upsert = mode === 'create' && req.header('x-upsert') === 'true'
    const contentType = req.header('content-type') ?? 'application/octet-stream'
    let blob: { id: string; size: number }
    let claimedType = contentType
    let cacheControl = /max-age=(\d+)/.exec(req.header('cache-control') ?? '')?.[1] ?? '3600'
    try {
      if (contentType.toLowerCase().startsWith('multipart/form-data')) {
        const raw = await req.body(OBJECT_LIMIT)
        let form: FormData
        try {
          form = await new Response(new Uint8Array(raw), { headers: { 'content-type': contentType } }).formData()
        } catch {
          throw storageError(400, 'InvalidRequest', 'The multipart form could not be read')
        }
        const file = [...form.values()].find((v): v is File => typeof v !== 'string')
        if (!file) throw storageError(400, 'InvalidRequest', 'The form holds no file')
        const field = form.get('cacheControl')
        if (typeof field === 'string' && /^\d+$/.test(field)) cacheControl = field
        claimedType = file.type || 'application/octet-stream'
        blob = await ctx.blobs.writeBuffer(new Uint8Array(await file.arrayBuffer()))
      } else {
        const declared = Number(req.header('content-length') ?? '0')
        if (declared > OBJECT_LIMIT) throw new TooLarge()
        blob = await ctx.blobs.write(req.raw, OBJECT_LIMIT)
      }
    } catch (err) {
      if (err instanceof TooLarge || (err instanceof HttpError && err.reply.status === 413)) {
        throw storageError(413, 'Payload too large', 'The object exceeded the maximum allowed size')
      }
      throw err
    }
    let objectType: string
    try {
      objectType = checkedType(req.params.bucket!, claimedType, await ctx.blobs.head(blob.id, SNIFF_BYTES))
    } catch (err) {
      await ctx.blobs.remove(blob.id)
      throw err
    }
    const owner = caller.role === 'authenticated' ? caller.userId : null
    let replaced: string | null = null
    let id: string
    try {
      id = await asCaller(ctx, caller, async (tx) => {
        const previous = (await tx.query<{ blob: string }>(`select blob from storage.objects where bucket_id = $1 and name = $2`, [req.params.bucket, name])).rows[0]
        if (mode === 'update') {
          if (!previous) throw notFound()
          const row = (
            await tx.query<{ id: string }>(
              `update storage.objects set content_type = $3, size = $4, cache_control = $5, blob = $6, updated_at = now()
               where bucket_id = $1 and name = $2 returning id`,
              [req.params.bucket, name, objectType, blob.size, cacheControl, blob.id],
            )
          ).rows[0]
          if (!row) throw notFound()
          replaced = previous.blob
          return row.id
        }
        const conflict = upsert
          ? `on conflict (bucket_id, name) do update set content_type = excluded.content_type, size = excluded.size,
               cache_control = excluded.cache_control, blob = excluded.blob, owner = excluded.owner, updated_at = now()`
          : ''
        const row = (
          await tx.query<{ id: string }>(
            `insert into storage.objects (bucket_id, name, owner, content_type, size, cache_control, blob)
             values ($1, $2, $3, $4, $5, $6, $7) ${conflict} returning id`,
            [req.params.bucket, name, owner, objectType, blob.size, cacheControl, blob.id],
          )
        ).rows[0]!
        replaced = previous?.blob ?? null
        return row.id
      })
    } catch (err) {
      await ctx.blobs.remove(blob.id)
      throw err
    }
    if (replaced) await ctx.blobs.remove(replaced)
    return json(200, { Id: id, Key: `${req.params.bucket}/${name}` })
  }

  router.on('POST', `${base}/sign/(?<bucket>[^/]+)`, async (req) => {
    const caller = restCaller(ctx, req)
    await bucket(ctx, req.params.bucket!)
    const body = (await req.json()) as { expiresIn?: unknown; paths?: unknown } | undefined
    const expiresIn = checkExpiresIn(body?.expiresIn)
    const paths = body?.paths
    if (!Array.isArray(paths) || paths.some((p) => typeof p !== 'string') || paths.length > 1000) {
      throw storageError(400, 'InvalidRequest', 'paths must be a list of at most 1000 object names')
    }
    const visible = await asCaller(ctx, caller, async (tx) =>
      new Set((await tx.query<{ name: string }>(`select name from storage.objects where bucket_id = $1 and name = any($2::text[])`, [req.params.bucket, paths])).rows.map((r) => r.name)),
    )
    return json(
      200,
      (paths as string[]).map((path) =>
        visible.has(path)
          ? { error: null, path, signedURL: signedPath(req.params.bucket!, path, expiresIn) }
          : { error: 'Either the object does not exist or you do not have access to it', path, signedURL: null },
      ),
    )
  })

  router.on('POST', `${base}/sign/(?<bucket>[^/]+)/(?<path>.+)`, async (req) => {
    const caller = restCaller(ctx, req)
    await bucket(ctx, req.params.bucket!)
    const name = checkObjectName(req.params.path)
    const body = (await req.json()) as { expiresIn?: unknown } | undefined
    const expiresIn = checkExpiresIn(body?.expiresIn)
    const found = await asCaller(ctx, caller, async (tx) => (await tx.query(`select 1 from storage.objects where bucket_id = $1 and name = $2`, [req.params.bucket, name])).rows.length)
    if (!found) throw notFound()
    return json(200, { signedURL: signedPath(req.params.bucket!, name, expiresIn) })
  })

  router.on('GET', `${base}/sign/(?<bucket>[^/]+)/(?<path>.+)`, async (req) => {
    const name = checkObjectName(req.params.path)
    const token = req.url.searchParams.get('token')
    if (!token) throw storageError(400, 'InvalidJWT', 'Missing token')
    const checked = verifyJwt(token, ctx.jwtSecret, ctx.clock.nowSeconds())
    if (!checked.ok) {
      throw storageError(400, 'InvalidJWT', checked.reason === 'expired' ? '"exp" claim timestamp check failed' : 'invalid signature')
    }
    if (checked.claims.url !== `${req.params.bucket}/${name}`) throw storageError(400, 'InvalidSignature', 'The url do not match the signature')
    const obj = await findObject(req.params.bucket!, name)
    return serveObject(ctx, req, obj, req.url.searchParams.get('download'))
  })

  router.on('GET', `${base}/public/(?<bucket>[^/]+)/(?<path>.+)`, async (req) => {
    const b = await bucket(ctx, req.params.bucket!)
    if (!b.public) throw notFound()
    const obj = await findObject(b.id, checkObjectName(req.params.path))
    return serveObject(ctx, req, obj, req.url.searchParams.get('download'))
  })

  const authenticatedRead = async (req: Request): Promise<Reply> => {
    const caller = restCaller(ctx, req)
    await bucket(ctx, req.params.bucket!)
    const name = checkObjectName(req.params.path)
    const obj = await asCaller(ctx, caller, async (tx) =>
      (await tx.query<ObjectRow>(`select * from storage.objects where bucket_id = $1 and name = $2`, [req.params.bucket, name])).rows[0],
    )
    if (!obj) throw notFound()
    return serveObject(ctx, req, obj, req.url.searchParams.get('download'))
  }
  router.on('GET', `${base}/authenticated/(?<bucket>[^/]+)/(?<path>.+)`, authenticatedRead)

  router.on('DELETE', `${base}/(?<bucket>[^/]+)`, async (req) => {
    const caller = restCaller(ctx, req)
    await bucket(ctx, req.params.bucket!)
    const body = (await req.json()) as { prefixes?: unknown } | undefined
    const prefixes = body?.prefixes
    if (!Array.isArray(prefixes) || prefixes.some((p) => typeof p !== 'string') || prefixes.length > 1000) {
      throw storageError(400, 'InvalidRequest', 'prefixes must be a list of at most 1000 object names')
    }
    const removed = await asCaller(ctx, caller, async (tx) =>
      (await tx.query<ObjectRow>(`delete from storage.objects where bucket_id = $1 and name = any($2::text[]) returning *`, [req.params.bucket, prefixes])).rows,
    )
    for (const obj of removed) await ctx.blobs.remove(obj.blob)
    return json(
      200,
      removed.map((o) => ({
        name: o.name,
        bucket_id: o.bucket_id,
        owner: o.owner,
        id: o.id,
        updated_at: new Date(o.updated_at).toISOString(),
        created_at: new Date(o.created_at).toISOString(),
        last_accessed_at: new Date(o.updated_at).toISOString(),
        metadata: { size: Number(o.size), mimetype: o.content_type, cacheControl: `max-age=${o.cache_control ?? '3600'}` },
      })),
    )
  })

  router.on('POST', `${base}/copy`, async (req) => {
    const caller = restCaller(ctx, req)
    const given = await req.json()
    const body = (typeof given === 'object' && given !== null ? given : {}) as Record<string, unknown>
    const bucketId = typeof body.bucketId === 'string' ? body.bucketId : ''
    await bucket(ctx, bucketId)
    const from = checkObjectName(typeof body.sourceKey === 'string' ? body.sourceKey : undefined)
    const to = checkObjectName(typeof body.destinationKey === 'string' ? body.destinationKey : undefined)
    // The source is read and the copy written under the caller's rules, as an upload of the same bytes would be.
    const copied = await asCaller(ctx, caller, (tx) => copyObjectDirect(ctx, tx, bucketId, from, to))
    if (!copied) throw notFound()
    return json(200, { Key: `${bucketId}/${to}` })
  })

  router.on('POST', `${base}/(?<bucket>[^/]+)/(?<path>.+)`, upload('create'))
  router.on('PUT', `${base}/(?<bucket>[^/]+)/(?<path>.+)`, upload('update'))
  router.on('GET', `${base}/(?<bucket>[^/]+)/(?<path>.+)`, authenticatedRead)

  const signedPath = (bucketId: string, name: string, expiresIn: number) => signedObjectPath(ctx, bucketId, name, expiresIn)

  async function findObject(bucketId: string, name: string): Promise<ObjectRow> {
    const obj = (await ctx.db.query<ObjectRow>(`select * from storage.objects where bucket_id = $1 and name = $2`, [bucketId, name])).rows[0]
    if (!obj) throw notFound()
    return obj
  }
}

function signedObjectPath(ctx: Context, bucketId: string, name: string, expiresIn: number): string {
  const now = ctx.clock.nowSeconds()
  const token = signJwt({ url: `${bucketId}/${name}`, iat: now, exp: now + expiresIn }, ctx.jwtSecret)
  return `/object/sign/${bucketId}/${name}?token=${token}`
}

/** A full signed URL of an object, as the backend's signing answers it, for the site's stream answers. */
export function signedObjectUrl(ctx: Context, bucketId: string, name: string, expiresIn: number): string {
  return `${ctx.backendOrigin}/storage/v1${signedObjectPath(ctx, bucketId, name, expiresIn)}`
}

export function publicObjectUrl(ctx: Context, bucketId: string, name: string | null): string | null {
  return name ? `${ctx.backendOrigin}/storage/v1/object/public/${bucketId}/${name.split('/').map(encodeURIComponent).join('/')}` : null
}

interface Queryable {
  query: Tx['query']
}

/** Copies an object to a new name with the site's rights, inside the caller's transaction; false when the source is gone. */
export async function copyObjectDirect(ctx: Context, tx: Queryable, bucketId: string, from: string, to: string): Promise<boolean> {
  checkObjectName(to)
  const source = (await tx.query<ObjectRow>(`select * from storage.objects where bucket_id = $1 and name = $2`, [bucketId, from])).rows[0]
  if (!source) return false
  const blob = await ctx.blobs.copy(source.blob)
  try {
    await tx.query(
      `insert into storage.objects (bucket_id, name, owner, content_type, size, cache_control, blob) values ($1, $2, $3, $4, $5, $6, $7)`,
      [bucketId, to, storageOwner(to), source.content_type, source.size, source.cache_control, blob],
    )
  } catch (err) {
    await ctx.blobs.remove(blob)
    throw err
  }
  return true
}

/**
 * Deletes object rows with the site's rights inside the caller's transaction and answers their blobs,
 * which the caller removes once the transaction committed.
 */
export async function removeObjectRows(tx: Queryable, bucketId: string, names: string[]): Promise<string[]> {
  if (names.length === 0) return []
  const removed = await tx.query<{ blob: string }>(`delete from storage.objects where bucket_id = $1 and name = any($2::text[]) returning blob`, [bucketId, names])
  return removed.rows.map((r) => r.blob)
}

function storageOwner(name: string): string | null {
  const first = name.split('/')[0] ?? ''
  return /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/.test(first) ? first : null
}

function checkExpiresIn(value: unknown): number {
  const n = typeof value === 'string' ? Number(value) : value
  if (typeof n !== 'number' || !Number.isInteger(n) || n < 1) throw storageError(400, 'InvalidRequest', 'expiresIn must be a positive whole number of seconds')
  return n
}

/** Stores an object without any access check: the site and the test endpoints write "avatars" and "downloads". */
export async function putObjectDirect(ctx: Context, bucketId: string, name: string, contentType: string, data: Uint8Array): Promise<void> {
  await bucket(ctx, bucketId)
  checkObjectName(name)
  const type = checkedType(bucketId, contentType, data.subarray(0, SNIFF_BYTES))
  const blob = await ctx.blobs.writeBuffer(data)
  const previous = await ctx.db.admin(async (tx) => {
    const old = (await tx.query<{ blob: string }>(`select blob from storage.objects where bucket_id = $1 and name = $2`, [bucketId, name])).rows[0]
    await tx.query(
      `insert into storage.objects (bucket_id, name, content_type, size, blob) values ($1, $2, $3, $4, $5)
       on conflict (bucket_id, name) do update set content_type = excluded.content_type, size = excluded.size, blob = excluded.blob, updated_at = now()`,
      [bucketId, name, type, blob.size, blob.id],
    )
    return old?.blob
  })
  if (previous) await ctx.blobs.remove(previous)
}
