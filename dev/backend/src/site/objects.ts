import { Readable } from 'node:stream'
import type { Context } from '../context.js'
import type { System, Tx } from '../db/database.js'
import { copyObjectDirect, publicObjectUrl, putObjectDirect, removeObjectRows, signedObjectUrl } from '../storage/routes.js'

export interface ObjectFile {
  /** Unknown when the Storage API streams it without a length. */
  size?: number
  contentType: string
  body: string | Readable
}

/**
 * The stored objects the site writes, copies, hands out and removes: in the stand-in its own storage,
 * against a project the project's Storage API with the service role key (a project refuses changes to
 * storage.objects in SQL, since the bytes live elsewhere).
 */
export interface SiteObjects {
  /** Stores or replaces an object the site writes itself (covers, avatars), checked by its bytes. */
  put(bucket: string, name: string, contentType: string, bytes: Uint8Array): Promise<void>
  /** Copies an object to a new name inside the site's transaction; the copy's size, or null when the source is gone. */
  copy(tx: Tx, bucket: string, from: string, to: string): Promise<number | null>
  /** An object's bytes for a download, or null when it is gone. */
  read(tx: Tx, bucket: string, name: string): Promise<ObjectFile | null>
  /** Removes objects once the rows that named them are committed gone; a name already gone is no error. */
  remove(bucket: string, names: string[]): Promise<void>
  publicUrl(bucket: string, name: string | null): string | null
  /** A URL that opens a private object for `seconds`, without a token. */
  signedUrl(bucket: string, name: string, seconds: number): Promise<string>
}

/** An object to remove once the transaction that dropped its last use has committed. */
export interface Leftover {
  bucket: string
  name: string
}

/**
 * Whether any track or playlist, anyone's, still shows this cover: a saved copy shows its original's.
 * Asked as the system, since the caller sees only their own rows.
 */
export async function coverUsed(system: System, path: string): Promise<boolean> {
  return system(async (tx) =>
    (await tx.query(`select 1 from public.tracks where cover_art_path = $1 union all select 1 from public.playlists where cover_art_path = $1 limit 1`, [path])).rows.length > 0,
  )
}

export async function removeLeftovers(objects: SiteObjects, leftovers: Leftover[]): Promise<void> {
  const byBucket = new Map<string, string[]>()
  for (const { bucket, name } of leftovers) byBucket.set(bucket, [...(byBucket.get(bucket) ?? []), name])
  for (const [bucket, names] of byBucket) await objects.remove(bucket, names)
}

export function standinObjects(ctx: Context): SiteObjects {
  return {
    put: (bucket, name, contentType, bytes) => putObjectDirect(ctx, bucket, name, contentType, bytes),
    async copy(tx, bucket, from, to) {
      if (!(await copyObjectDirect(ctx, tx, bucket, from, to))) return null
      return Number((await tx.query<{ size: string }>(`select size from storage.objects where bucket_id = $1 and name = $2`, [bucket, to])).rows[0]!.size)
    },
    async read(tx, bucket, name) {
      const o = (await tx.query<{ blob: string; size: string; content_type: string }>(
        `select blob, size, content_type from storage.objects where bucket_id = $1 and name = $2`, [bucket, name],
      )).rows[0]
      if (!o) return null
      return { size: Number(o.size), contentType: o.content_type, body: Number(o.size) === 0 ? '' : ctx.blobs.read(o.blob) }
    },
    async remove(bucket, names) {
      if (!names.length) return
      const blobs = await ctx.db.admin((tx) => removeObjectRows(tx, bucket, names))
      for (const b of blobs) await ctx.blobs.remove(b)
    },
    publicUrl: (bucket, name) => publicObjectUrl(ctx, bucket, name),
    signedUrl: async (bucket, name, seconds) => signedObjectUrl(ctx, bucket, name, seconds),
  }
}

/** A name as one path of the Storage API, each folder percent-encoded. */
const objectPath = (bucket: string, name: string) => `${encodeURIComponent(bucket)}/${name.split('/').map(encodeURIComponent).join('/')}`

/** The Storage API of a project at `backendUrl`, called with its service role key. */
export function projectObjects(backendUrl: string, serviceRoleKey: string): SiteObjects {
  const base = `${backendUrl.replace(/\/+$/, '')}/storage/v1`
  const auth = { Authorization: `Bearer ${serviceRoleKey}`, apikey: serviceRoleKey }
  /** Answers the response; a refusal throws, and so does "not found" (400 from some versions) unless the caller allows it (`gone`). */
  const call = async (what: string, path: string, init: RequestInit, gone = false): Promise<Response> => {
    const res = await fetch(`${base}${path}`, { ...init, headers: { ...auth, ...(init.headers as Record<string, string> | undefined) }, redirect: 'error' })
    if (!res.ok && !(gone && (res.status === 404 || res.status === 400))) {
      throw new Error(`storage: ${what} answered ${res.status} ${(await res.text()).slice(0, 200)}`)
    }
    return res
  }
  return {
    async put(bucket, name, contentType, bytes) {
      await call('upload', `/object/${objectPath(bucket, name)}`, {
        method: 'POST', body: new Uint8Array(bytes), headers: { 'Content-Type': contentType, 'x-upsert': 'true', 'Cache-Control': 'max-age=3600' },
      })
    },
    async copy(tx, bucket, from, to) {
      const res = await call('copy', '/object/copy', {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ bucketId: bucket, sourceKey: from, destinationKey: to }),
      }, true)
      if (!res.ok) return null
      const row = (await tx.query<{ size: string | null }>(`select metadata->>'size' as size from storage.objects where bucket_id = $1 and name = $2`, [bucket, from])).rows[0]
      return Number(row?.size ?? 0)
    },
    async read(_tx, bucket, name) {
      const res = await call('download', `/object/authenticated/${objectPath(bucket, name)}`, { method: 'GET' }, true)
      if (!res.ok || !res.body) return null
      return {
        size: res.headers.has('content-length') ? Number(res.headers.get('content-length')) : undefined,
        contentType: res.headers.get('content-type') ?? 'application/octet-stream',
        body: Readable.fromWeb(res.body as import('node:stream/web').ReadableStream),
      }
    },
    async remove(bucket, names) {
      // The API removes at most 1,000 names a call.
      for (let i = 0; i < names.length; i += 1000) {
        await call('remove', `/object/${encodeURIComponent(bucket)}`, {
          method: 'DELETE', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ prefixes: names.slice(i, i + 1000) }),
        })
      }
    },
    publicUrl: (bucket, name) => (name ? `${base}/object/public/${objectPath(bucket, name)}` : null),
    async signedUrl(bucket, name, seconds) {
      const res = await call('sign', `/object/sign/${objectPath(bucket, name)}`, {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ expiresIn: seconds }),
      })
      const answer = (await res.json()) as { signedURL?: unknown }
      if (typeof answer.signedURL !== 'string') throw new Error(`storage: no signed URL for ${bucket}/${name}`)
      return `${base}${answer.signedURL}`
    },
  }
}
