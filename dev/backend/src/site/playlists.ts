import type { Context } from '../context.js'
import type { Tx } from '../db/database.js'
import { json, type Router } from '../http.js'
import type { System } from '../db/database.js'
import { coverUsed, removeLeftovers, type Leftover } from './objects.js'
import {
  asCaller, bool, idParam, imageKind, noStore, notify, objectBody, ok, readMultipartFile, refusedAs, requiredText, siteError, siteUser, userByName, userLabel,
  type SiteUser,
} from './common.js'
import { copyPlaylist, dropUnbackedGrants, playlistTrackIds, readableTrack, saveTrackCopy } from './library.js'

const NAME_MAX = 100
const COVER_LIMIT = 10 * 1024 * 1024
const ADD_MAX = 500

type Role = 'owner' | 'editor' | 'viewer'

interface PlaylistRow {
  id: string
  user_id: string
  name: string
  cover_art_path: string | null
  show_on_profile: boolean
}

/**
 * The caller's role on a playlist, read as the caller: a playlist they have no part in is not among
 * the rows they may read, and answers 404 as if it did not exist.
 */
async function roleOn(tx: Tx, user: SiteUser, id: string): Promise<{ playlist: PlaylistRow; role: Role }> {
  const found = (
    await tx.query<PlaylistRow & { collaborator_role: string | null }>(
      `select p.id, p.user_id, p.name, p.cover_art_path, p.show_on_profile, c.role as collaborator_role
       from public.playlists p left join public.playlist_collaborators c on c.playlist_id = p.id and c.user_id = auth.uid()
       where p.id = $1`,
      [id],
    )
  ).rows[0]
  if (!found) throw siteError(404, 'Playlist not found.')
  const role: Role = found.user_id === user.id ? 'owner' : (found.collaborator_role ?? 'editor') === 'editor' ? 'editor' : 'viewer'
  return { playlist: found, role }
}

/** The playlist, held for the change the caller may make to it (its owner's alone, or an editor's too). */
async function need(tx: Tx, user: SiteUser, id: string, wanted: 'edit' | 'own'): Promise<PlaylistRow> {
  const { playlist, role } = await roleOn(tx, user, id)
  if (wanted === 'own' && role !== 'owner') throw siteError(403, 'Only the playlist’s owner can do that.')
  if (wanted === 'edit' && role === 'viewer') throw siteError(403, 'You can listen to this playlist but not change it.')
  // Changes to one playlist take turns, so that positions stay dense.
  await tx.query(`select 1 from public.playlists where id = $1 for update`, [id])
  return playlist
}

/** Numbers the rows 0, 1, 2… in their order, so positions stay dense after a move or a removal. */
async function renumber(tx: Tx, playlistId: string): Promise<void> {
  await tx.query(
    `update public.playlist_tracks pt set position = o.n
     from (select id, (row_number() over (order by position, created_at, id)) - 1 as n from public.playlist_tracks where playlist_id = $1) o
     where pt.id = o.id and pt.position <> o.n`,
    [playlistId],
  )
}

export function playlistRoutes(ctx: Context, router: Router): void {
  const db = ctx.db

  router.on('GET', '/api/playlists', async (req) => {
    const user = await siteUser(ctx, req, true)
    const playlists = await asCaller(ctx, user, async (tx) =>
      (
        await tx.query<{ id: string; name: string }>(
          `select p.id, p.name from public.playlists p
           where p.user_id = $1
              or exists (select 1 from public.playlist_collaborators c where c.playlist_id = p.id and c.user_id = $1 and coalesce(c.role, 'editor') = 'editor')
           order by p.created_at desc, p.id`,
          [user.id],
        )
      ).rows,
    )
    return json(200, { playlists }, noStore)
  })

  router.on('POST', '/api/playlists', async (req) => {
    const user = await siteUser(ctx, req, true)
    const name = requiredText(objectBody(await req.json()).name, NAME_MAX, 'Name')
    const playlist = await asCaller(ctx, user, async (tx) =>
      (await tx.query<{ id: string; name: string; created_at: Date }>(`insert into public.playlists (user_id, name) values ($1, $2) returning id, name, created_at`, [user.id, name])).rows[0]!,
    )
    return json(200, { playlist: { id: playlist.id, name: playlist.name, created_at: new Date(playlist.created_at).toISOString() } })
  })

  router.on('PATCH', '/api/playlists/(?<id>[^/]+)', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const name = requiredText(objectBody(await req.json()).name, NAME_MAX, 'Name')
    await asCaller(ctx, user, async (tx) => {
      await need(tx, user, id, 'own')
      await tx.query(`update public.playlists set name = $2 where id = $1`, [id, name])
    })
    return ok()
  })

  router.on('DELETE', '/api/playlists/(?<id>[^/]+)', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const leftovers = await asCaller(ctx, user, async (tx, system) => {
      const { playlist, role } = await roleOn(tx, user, id)
      const tracks = await playlistTrackIds(tx, id)
      // A collaborator's delete only leaves the playlist; the owner's stays.
      if (role !== 'owner') {
        await tx.query(`delete from public.playlist_collaborators where playlist_id = $1 and user_id = $2`, [id, user.id])
        await system((s) => dropUnbackedGrants(s, tracks))
        return []
      }
      await tx.query(`delete from public.playlists where id = $1`, [id])
      await system((s) => dropUnbackedGrants(s, tracks))
      return removeOwnCover(system, user, playlist.cover_art_path)
    })
    await removeLeftovers(ctx.objects, leftovers)
    return ok()
  })

  router.on('POST', '/api/playlists/(?<id>[^/]+)/tracks', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const body = objectBody(await req.json())
    const single = body.track_ids === undefined
    const ids = single ? [idParam(body.track_id, 400, 'track_id must be an id.')] : Array.isArray(body.track_ids) && body.track_ids.length <= ADD_MAX
      ? body.track_ids.map((t) => idParam(t, 400, 'track_ids must be a list of ids.'))
      : (() => { throw siteError(400, `track_ids must be a list of at most ${ADD_MAX} ids.`) })()
    await asCaller(ctx, user, async (tx) => {
      await need(tx, user, id, 'edit')
      const present = new Set((await tx.query<{ track_id: string }>(`select track_id from public.playlist_tracks where playlist_id = $1 and track_id = any($2::uuid[])`, [id, ids])).rows.map((r) => r.track_id))
      if (single && present.size) throw siteError(409, 'This track is already in the playlist.')
      const fresh = [...new Set(ids)].filter((t) => !present.has(t))
      // Only tracks the caller may read go in, since a playlist gives its members the tracks in it:
      // row security refuses any other.
      await refusedAs(
        tx.query(
          `insert into public.playlist_tracks (playlist_id, track_id, position, added_by)
           select $1, t.id, coalesce((select max(position) + 1 from public.playlist_tracks where playlist_id = $1), 0) + t.n - 1, $3
           from unnest($2::uuid[]) with ordinality as t(id, n)`,
          [id, fresh, user.id],
        ),
        siteError(404, 'Track not found.'),
      )
    })
    return ok()
  })

  router.on('PATCH', '/api/playlists/(?<id>[^/]+)/tracks/(?<trackId>[^/]+)', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const trackId = idParam(req.params.trackId)
    const newIndex = objectBody(await req.json()).newIndex
    if (typeof newIndex !== 'number' || !Number.isInteger(newIndex) || newIndex < 0) throw siteError(400, 'newIndex must be a whole number from 0.')
    await asCaller(ctx, user, async (tx) => {
      await need(tx, user, id, 'edit')
      const order = (await tx.query<{ id: string; track_id: string }>(`select id, track_id from public.playlist_tracks where playlist_id = $1 order by position, created_at, id`, [id])).rows
      const from = order.findIndex((r) => r.track_id === trackId)
      if (from < 0) throw siteError(404, 'This track is not in the playlist.')
      const [moved] = order.splice(from, 1)
      order.splice(Math.min(newIndex, order.length), 0, moved!)
      await tx.query(
        `update public.playlist_tracks pt set position = o.n - 1 from unnest($2::uuid[]) with ordinality as o(id, n)
         where pt.id = o.id and pt.playlist_id = $1 and pt.position <> o.n - 1`,
        [id, order.map((r) => r.id)],
      )
    })
    return ok()
  })

  router.on('DELETE', '/api/playlists/(?<id>[^/]+)/tracks/(?<trackId>[^/]+)', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const trackId = idParam(req.params.trackId)
    await asCaller(ctx, user, async (tx, system) => {
      await need(tx, user, id, 'edit')
      const removed = (await tx.query(`delete from public.playlist_tracks where playlist_id = $1 and track_id = $2 returning id`, [id, trackId])).rows.length
      if (!removed) throw siteError(404, 'This track is not in the playlist.')
      await renumber(tx, id)
      await system((s) => dropUnbackedGrants(s, [trackId]))
    })
    return ok()
  })

  router.on('POST', '/api/playlists/(?<id>[^/]+)/tracks/(?<trackId>[^/]+)/save-to-library', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const trackId = idParam(req.params.trackId)
    await asCaller(ctx, user, async (tx, system) => {
      await roleOn(tx, user, id)
      // Being in the playlist is not enough: the caller must still be let have the track, or a
      // track left in one's own playlist after its owner took it back would be copied out.
      const inIt = (await tx.query(`select 1 from public.playlist_tracks pt where pt.playlist_id = $1 and pt.track_id = $2`, [id, trackId])).rows.length
      const track = inIt ? await readableTrack(tx, trackId) : undefined
      if (!track) throw siteError(404, 'This track is not in the playlist.')
      await system((s) => saveTrackCopy(ctx, s, user.id, track))
    })
    return ok()
  })

  router.on('POST', '/api/playlists/(?<id>[^/]+)/cover', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    await asCaller(ctx, user, (tx) => need(tx, user, id, 'own'))
    const file = await readMultipartFile(req, 'cover', COVER_LIMIT)
    const bytes = new Uint8Array(await file.arrayBuffer())
    const kind = imageKind(bytes)
    if (!kind) throw siteError(400, 'The cover must be a JPEG, PNG, WebP or GIF image.')
    const path = `${user.id}/playlist-${id}-${Date.now()}.${kind.ext}`
    await ctx.objects.put('covers', path, kind.type, bytes)
    const leftovers = await asCaller(ctx, user, async (tx, system) => {
      const playlist = await need(tx, user, id, 'own')
      await tx.query(`update public.playlists set cover_art_path = $2 where id = $1`, [id, path])
      return removeOwnCover(system, user, playlist.cover_art_path)
    })
    await removeLeftovers(ctx.objects, leftovers)
    return json(200, { cover_art_path: path })
  })

  router.on('DELETE', '/api/playlists/(?<id>[^/]+)/cover', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const leftovers = await asCaller(ctx, user, async (tx, system) => {
      const playlist = await need(tx, user, id, 'own')
      await tx.query(`update public.playlists set cover_art_path = null where id = $1`, [id])
      return removeOwnCover(system, user, playlist.cover_art_path)
    })
    await removeLeftovers(ctx.objects, leftovers)
    return ok()
  })

  router.on('POST', '/api/playlists/(?<id>[^/]+)/show-on-profile', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const show = bool(objectBody(await req.json()), 'show_on_profile')
    const othersCleared = await asCaller(ctx, user, async (tx) => {
      await need(tx, user, id, 'own')
      await tx.query(`update public.playlists set show_on_profile = $2 where id = $1`, [id, show])
      if (!show) return false
      return (await tx.query(`update public.playlists set show_on_profile = false where user_id = $1 and id <> $2 and show_on_profile returning id`, [user.id, id])).rows.length > 0
    })
    return json(200, { others_cleared: othersCleared })
  })

  router.on('POST', '/api/playlists/(?<id>[^/]+)/save', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const playlistId = await asCaller(ctx, user, async (tx, system) => {
      const { role } = await roleOn(tx, user, id)
      return role === 'owner' ? id : system((s) => copyPlaylist(s, user.id, id))
    })
    return json(200, { playlist_id: playlistId })
  })

  router.on('POST', '/api/playlists/(?<id>[^/]+)/collaborators', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const body = objectBody(await req.json())
    await asCaller(ctx, user, async (tx, system) => {
      const playlist = await need(tx, user, id, 'own')
      const person = await system((s) => userByName(s, body.username))
      if (!person) throw siteError(404, 'No one has that username.')
      if (person.id === user.id) throw siteError(400, 'That’s you.')
      // "They can listen and save it": people the owner shares with listen; editors are made elsewhere.
      const added = (
        await tx.query(`insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, 'viewer') on conflict do nothing`, [id, person.id])
      ).affectedRows
      if (!added) return
      const title = `${await userLabel(tx, user.id)} shared the playlist “${playlist.name}” with you`
      await system((s) => notify(s, person.id, 'playlist_shared', title, null, { playlist_id: id, object_type: 'playlist' }))
    })
    return ok()
  })

  router.on('DELETE', '/api/playlists/(?<id>[^/]+)/people/(?<userId>[^/]+)', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    const person = idParam(req.params.userId)
    await asCaller(ctx, user, async (tx, system) => {
      await need(tx, user, id, 'own')
      await tx.query(`delete from public.playlist_collaborators where playlist_id = $1 and user_id = $2`, [id, person])
      const tracks = await playlistTrackIds(tx, id)
      await system((s) => dropUnbackedGrants(s, tracks))
    })
    return ok()
  })

  // Who owns each playlist, as the pages name them: the names of other people are the site's to give.
  router.on('GET', '/api/playlist-owners', async (req) => {
    const user = await siteUser(ctx, req, true)
    const ids = (req.url.searchParams.get('ids') ?? '').split(',').filter((s) => s !== '').slice(0, ADD_MAX)
    const valid = ids.map((i) => { try { return idParam(i, 400) } catch { return null } }).filter((i): i is string => i !== null)
    const rows = await db.service(async (tx) =>
      (
        await tx.query<{ id: string; username: string | null; display_name: string | null; avatar_path: string | null }>(
          `select p.id, o.username, o.display_name, o.avatar_path from public.playlists p join public.profiles o on o.id = p.user_id
           where p.id = any($1::uuid[])
             and (p.user_id = $2 or p.is_public or exists (select 1 from public.playlist_collaborators c where c.playlist_id = p.id and c.user_id = $2))`,
          [valid, user.id],
        )
      ).rows,
    )
    return json(200, { owners: Object.fromEntries(rows.map((r) => [r.id, { username: r.username, display_name: r.display_name, avatar_path: r.avatar_path }])) }, noStore)
  })
}

/** Removes a cover object only when it is in the user's own folder and nothing else uses it. */
async function removeOwnCover(system: System, user: SiteUser, path: string | null): Promise<Leftover[]> {
  if (!path || !path.startsWith(`${user.id}/`)) return []
  return (await coverUsed(system, path)) ? [] : [{ bucket: 'covers', name: path }]
}
