import type { Context } from '../context.js'
import { json, type Router } from '../http.js'
import { checkObjectName } from '../storage/routes.js'
import { asCaller, idParam, isEncrypted, iso, noStore, objectBody, ok, optionalText, refusedAs, siteError, siteUser } from './common.js'
import { fileAnswer, ownTrack, readableTrack, trackObject, type TrackRow } from './library.js'
import { coverUsed, removeLeftovers, type Leftover } from './objects.js'

const WAVEFORM_MAX = 1000

function optionalInt(value: unknown, what: string, min: number, max: number): number | null {
  if (value === null) return null
  if (typeof value !== 'number' || !Number.isInteger(value) || value < min || value > max) throw siteError(400, `${what} must be a whole number from ${min} to ${max}.`)
  return value
}

function optionalNumber(value: unknown, what: string): number | null {
  if (value === null || value === undefined) return null
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) throw siteError(400, `${what} must be a number.`)
  return value
}

/** The objects a track row holds, all in its owner's folder. */
function objectsOf(t: Pick<TrackRow, 'storage_path' | 'web_storage_path'>, versions: string[]): string[] {
  return [...new Set([t.storage_path, ...(t.web_storage_path ? [t.web_storage_path] : []), ...versions])]
}

export function trackRoutes(ctx: Context, router: Router): void {
  router.on('PATCH', '/api/tracks/(?<id>[^/]+)', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const body = objectBody(await req.json())
    const set: Record<string, unknown> = {}
    if ('title' in body) {
      const title = optionalText(body.title, 200, 'Title')
      if (title === null) throw siteError(400, 'Title can’t be empty.')
      set.title = title
    }
    if ('artist' in body) set.artist = optionalText(body.artist, 200, 'Artist')
    if ('album' in body) set.album = optionalText(body.album, 200, 'Album')
    if ('year' in body) set.year = optionalInt(body.year, 'Year', 0, 9999)
    if ('bpm' in body) set.bpm = optionalInt(body.bpm, 'BPM', 0, 999)
    if ('cover_art_path' in body) {
      const path = body.cover_art_path
      if (path !== null) {
        if (typeof path !== 'string' || !path.startsWith(`${user.id}/`)) throw siteError(400, 'The cover must be in your own folder of covers.')
        checkObjectName(path)
      }
      set.cover_art_path = path
    }
    const columns = Object.keys(set)
    await asCaller(ctx, user, async (tx) => {
      if (!columns.length) return void (await ownTrack(tx, id))
      // Column names come from the fixed list above, never from the request. Row security lets the
      // caller change only their own tracks.
      const changed = await tx.query(`update public.tracks set ${columns.map((c, i) => `${c} = $${i + 2}`).join(', ')} where id = $1`, [id, ...columns.map((c) => set[c])])
      if (!changed.affectedRows) throw siteError(404, 'Track not found.')
    })
    return ok()
  })

  router.on('DELETE', '/api/tracks/(?<id>[^/]+)', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const leftovers = await asCaller(ctx, user, async (tx, system) => {
      const track = await ownTrack(tx, id, true)
      const versions = (await tx.query<{ storage_path: string }>(`select storage_path from public.track_versions where track_id = $1`, [id])).rows.map((r) => r.storage_path)
      await tx.query(`delete from public.tracks where id = $1`, [id])
      const removed: Leftover[] = objectsOf(track, versions).filter((p) => p.startsWith(`${user.id}/`)).map((name) => ({ bucket: 'tracks', name }))
      if (track.cover_art_path?.startsWith(`${user.id}/`) && !(await coverUsed(system, track.cover_art_path))) removed.push({ bucket: 'covers', name: track.cover_art_path })
      return removed
    })
    await removeLeftovers(ctx.objects, leftovers)
    return ok()
  })

  router.on('GET', '/api/tracks/(?<id>[^/]+)/versions', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const versions = await asCaller(ctx, user, async (tx) => {
      const track = await ownTrack(tx, id)
      const rows = (
        await tx.query<{ id: string; version_number: number; is_active: boolean; file_size: string; format: string | null; duration: number | null; bitrate: number | null; created_at: Date }>(
          `select id, version_number, is_active, file_size, format, duration, bitrate, created_at from public.track_versions where track_id = $1 order by version_number desc`,
          [id],
        )
      ).rows
      // Until a second file is uploaded, the track's own file is its one version.
      if (!rows.length) return [{ id: track.id, version_number: 1, is_active: true, file_size: Number(track.file_size), format: track.format, duration: track.duration, bitrate: track.bitrate, created_at: iso(track.created_at) }]
      return rows.map((v) => ({ ...v, file_size: Number(v.file_size), created_at: iso(v.created_at) }))
    })
    return json(200, { versions }, noStore)
  })

  router.on('POST', '/api/tracks/(?<id>[^/]+)/versions', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const body = objectBody(await req.json())
    const path = typeof body.storage_path === 'string' ? body.storage_path : ''
    const fileSize = body.file_size
    if (typeof fileSize !== 'number' || !Number.isInteger(fileSize) || fileSize < 0) throw siteError(400, 'file_size must be a whole number of bytes.')
    const name = optionalText(body.original_filename, 255, 'original_filename')
    if (name === null) throw siteError(400, 'original_filename can’t be empty.')
    const format = optionalText(body.format, 32, 'format')
    const duration = optionalNumber(body.duration, 'duration')
    const bitrate = optionalNumber(body.bitrate, 'bitrate')
    await asCaller(ctx, user, async (tx) => {
      const track = await ownTrack(tx, id, true)
      // Exactly the uploaded-version form of the track's own folder: "{user}/{track}_v{ms}.{ext}".
      if (!new RegExp(`^${user.id}/${id}_v[0-9]{1,16}\\.[a-z0-9]{1,8}$`).test(path)) throw siteError(400, 'storage_path must be a version of this track in your folder.')
      const stored = (await tx.query(`select 1 from storage.objects where bucket_id = 'tracks' and name = $1`, [path])).rows.length
      if (!stored) throw siteError(400, 'Upload the file first.')
      const count = Number((await tx.query<{ n: string }>(`select count(*) as n from public.track_versions where track_id = $1`, [id])).rows[0]!.n)
      if (count === 0) {
        await tx.query(
          `insert into public.track_versions (track_id, version_number, is_active, storage_path, file_size, format, duration, bitrate, original_filename,
                                              encryption_version, key_id, file_id, wrapped_file_key, chunk_size, plaintext_size, encrypted_size, created_at)
           select id, 1, true, storage_path, file_size, format, duration, bitrate, original_filename,
                  encryption_version, key_id, file_id, wrapped_file_key, chunk_size, plaintext_size, encrypted_size, created_at
           from public.tracks where id = $1`,
          [track.id],
        )
      }
      await tx.query(
        `insert into public.track_versions (track_id, version_number, storage_path, file_size, format, duration, bitrate, original_filename)
         values ($1, (select max(version_number) + 1 from public.track_versions where track_id = $1), $2, $3, $4, $5, $6, $7)`,
        [id, path, fileSize, format, duration, bitrate, name],
      )
    })
    return ok()
  })

  router.on('POST', '/api/tracks/(?<id>[^/]+)/versions/(?<versionId>[^/]+)/activate', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const versionId = idParam(req.params.versionId)
    await asCaller(ctx, user, async (tx) => {
      await ownTrack(tx, id, true)
      const version = (await tx.query<{ id: string }>(`select id from public.track_versions where id = $1 and track_id = $2`, [versionId, id])).rows[0]
      if (!version) {
        if (versionId === id) return // the one implicit version is active already
        throw siteError(404, 'Version not found.')
      }
      await tx.query(`update public.track_versions set is_active = (id = $2) where track_id = $1`, [id, versionId])
      // The active file is the track's file; its web copy belonged to the file it replaces.
      await tx.query(
        `update public.tracks t set storage_path = v.storage_path, file_size = v.file_size, format = v.format, duration = v.duration,
                bitrate = v.bitrate, original_filename = v.original_filename, encryption_version = v.encryption_version, key_id = v.key_id,
                file_id = v.file_id, wrapped_file_key = v.wrapped_file_key, chunk_size = v.chunk_size, plaintext_size = v.plaintext_size,
                encrypted_size = v.encrypted_size, content_hash = null,
                web_storage_path = case when t.storage_path = v.storage_path then t.web_storage_path end,
                web_enabled_at = case when t.storage_path = v.storage_path then t.web_enabled_at end
         from public.track_versions v where v.id = $2 and t.id = $1`,
        [id, versionId],
      )
    })
    return ok()
  })

  router.on('GET', '/api/tracks/(?<id>[^/]+)/feedback', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const comments = await asCaller(ctx, user, async (tx) => {
      await ownTrack(tx, id)
      return (
        await tx.query<{ id: string; body: string; commenter_name: string | null; timestamp_secs: number | null; share_label: string | null; share_token: string | null; created_at: Date }>(
          `select f.id, f.body, f.commenter_name, f.timestamp_secs, s.label as share_label, s.token as share_token, f.created_at
           from public.track_feedback f left join public.shares s on s.id = f.share_id where f.track_id = $1 order by f.created_at desc`,
          [id],
        )
      ).rows
    })
    return json(200, { comments: comments.map((c) => ({ ...c, created_at: iso(c.created_at) })) }, noStore)
  })

  router.on('DELETE', '/api/tracks/(?<id>[^/]+)/feedback', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const commentId = idParam(objectBody(await req.json()).comment_id, 400, 'comment_id must be an id.')
    await asCaller(ctx, user, async (tx) => {
      await ownTrack(tx, id)
      const gone = (await tx.query(`delete from public.track_feedback where id = $1 and track_id = $2 returning id`, [commentId, id])).rows.length
      if (!gone) throw siteError(404, 'Comment not found.')
    })
    return ok()
  })

  router.on('GET', '/api/tracks/(?<id>[^/]+)/download', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const { track, object } = await asCaller(ctx, user, async (tx, system) => {
      const track = await readableTrack(tx, id)
      if (!track) throw siteError(404, 'Track not found.')
      if (isEncrypted(track)) throw siteError(403, 'This track is end-to-end encrypted; save it through the app.', 'encrypted')
      // The object too is read as the caller, by the storage policies.
      const object = await trackObject(ctx, tx, track.storage_path)
      if (track.user_id !== user.id) await system((s) => s.query(`update public.tracks set download_count = download_count + 1 where id = $1`, [id]))
      return { track, object }
    })
    return fileAnswer(track, object)
  })

  router.on('GET', '/api/tracks/(?<id>[^/]+)/waveform', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const row = await asCaller(ctx, user, async (tx) => {
      if (!(await readableTrack(tx, id))) throw siteError(404, 'Track not found.')
      return (await tx.query<{ points: number[] }>(`select points from public.track_waveforms where track_id = $1`, [id])).rows[0]
    })
    if (!row) throw siteError(404, 'No waveform yet.')
    return json(200, { points: row.points })
  })

  router.on('POST', '/api/tracks/(?<id>[^/]+)/waveform', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const points = objectBody(await req.json()).points
    if (!Array.isArray(points) || points.length < 1 || points.length > WAVEFORM_MAX || points.some((p) => !Number.isInteger(p) || p < 0 || p > 255)) {
      throw siteError(400, `points must be 1 to ${WAVEFORM_MAX} whole numbers from 0 to 255.`)
    }
    await asCaller(ctx, user, async (tx) => {
      if (!(await readableTrack(tx, id))) throw siteError(404, 'Track not found.')
      await refusedAs(
        tx.query(
          `insert into public.track_waveforms (track_id, points) values ($1, $2) on conflict (track_id) do update set points = excluded.points, updated_at = now()`,
          [id, points],
        ),
        siteError(403, 'Only the track’s owner can save its waveform.'),
      )
    })
    return ok()
  })
}
