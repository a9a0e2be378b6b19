import type { Context } from '../context.js'
import type { Tx } from '../db/database.js'
import { json, mount, type Reply, type Request, type Route, type Router } from '../http.js'
import { removeLeftovers, type Leftover } from './objects.js'
import {
  asCaller, idParam, imageKind, iso, likePattern, noStore, objectBody, ok, playablePath, readMultipartFile, siteError, siteUser,
} from './common.js'
import { copyPlaylist, publishedTrack, saveTrackCopy, trackById } from './library.js'

const PRIVACY = new Set(['is_public', 'show_top_tracks', 'show_top_playlists', 'show_hours'])
const AVATAR_LIMIT = 5 * 1024 * 1024
const SEARCH_LIMIT = 20
const QUERY_MAX = 100
const NOTIFICATIONS_MAX = 100
const STREAM_SECONDS = 3600
const DAY_MS = 86_400_000

interface Ranked { id: string; title?: string; name?: string; cover_art_path: string | null; play_count: string }

const since = (ctx: Context, days: number) => new Date(ctx.clock.nowMs() - days * DAY_MS)
const cover = (ctx: Context, path: string | null) => ctx.objects.publicUrl('covers', path)
const rankedTracks = (ctx: Context, rows: Ranked[]) => rows.map((r) => ({ id: r.id, title: r.title!, cover_url: cover(ctx, r.cover_art_path), play_count: Number(r.play_count) }))
const rankedPlaylists = (ctx: Context, rows: Ranked[]) => rows.map((r) => ({ id: r.id, name: r.name!, cover_url: cover(ctx, r.cover_art_path), play_count: Number(r.play_count) }))

// What a user listened to most since a time: their own play events. On a public profile only the
// user's own tracks count: a track shared with them is not theirs to show. Asked as the user, of the
// tracks they may still read.
const topTracks = async (ctx: Context, tx: Tx, userId: string, from: Date, ownOnly = false) =>
  rankedTracks(ctx, (await tx.query<Ranked>(
    ownOnly
      ? `select t.id, t.title, t.cover_art_path, count(*) as play_count from public.user_play_events e join public.tracks t on t.id = e.track_id
         where e.user_id = $1 and e.created_at >= $2 and t.user_id = $1 group by t.id order by play_count desc, t.title limit 10`
      : `select t.id, t.title, t.cover_art_path, e.n as play_count
         from (select track_id, count(*) as n from public.user_play_events where user_id = $1 and created_at >= $2 group by track_id) e
         cross join lateral app.readable_track(e.track_id) t
         order by play_count desc, t.title limit 10`,
    [userId, from],
  )).rows)

const topPlaylists = async (ctx: Context, tx: Tx, userId: string) =>
  rankedPlaylists(ctx, (await tx.query<Ranked>(
    `select p.id, p.name, p.cover_art_path, count(e.id) as play_count
     from public.playlists p join public.playlist_tracks pt on pt.playlist_id = p.id
     join public.user_play_events e on e.track_id = pt.track_id and e.user_id = $1
     where p.user_id = $1 group by p.id order by play_count desc, p.name limit 10`,
    [userId],
  )).rows)

const hoursListened = async (tx: Tx, userId: string) =>
  Number((await tx.query<{ seconds: number | null }>(
    `select sum(coalesce(t.duration, 0)) as seconds from public.user_play_events e join public.tracks t on t.id = e.track_id where e.user_id = $1`,
    [userId],
  )).rows[0]?.seconds ?? 0) / 3600

const saveCount = async (tx: Tx, trackId: string) =>
  Number((await tx.query<{ n: string }>(`select count(*) as n from public.tracks where source_track_id = $1`, [trackId])).rows[0]!.n)

async function readStats(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const stats = await asCaller(ctx, user, async (tx, system) => {
    const featured = (await tx.query<{ featured_track_id: string | null }>(`select featured_track_id from public.profiles where id = $1`, [user.id])).rows[0]?.featured_track_id
    return {
      top_tracks_week: await topTracks(ctx, tx, user.id, since(ctx, 7)),
      top_tracks_month: await topTracks(ctx, tx, user.id, since(ctx, 30)),
      top_tracks_year: await topTracks(ctx, tx, user.id, since(ctx, 365)),
      top_playlists: await topPlaylists(ctx, tx, user.id),
      // Sums over tracks of others and copies others saved: the site's own figures.
      hours_listened: Math.round((await system((s) => hoursListened(s, user.id))) * 10) / 10,
      featured_track_saves: featured ? await system((s) => saveCount(s, featured)) : 0,
    }
  })
  return json(200, stats, noStore)
}

async function uploadAvatar(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const file = await readMultipartFile(req, 'avatar', AVATAR_LIMIT)
  const bytes = new Uint8Array(await file.arrayBuffer())
  const kind = imageKind(bytes)
  if (!kind) throw siteError(400, 'The photo must be a JPEG, PNG, WebP or GIF image.')
  const path = `${user.id}/avatar-${Date.now()}.${kind.ext}`
  await ctx.objects.put('avatars', path, kind.type, bytes)
  const leftovers = await asCaller(ctx, user, async (tx) => {
    const old = (await tx.query<{ avatar_path: string | null }>(`select avatar_path from public.profiles where id = $1 for update`, [user.id])).rows[0]?.avatar_path
    await tx.query(`update public.profiles set avatar_path = $2 where id = $1`, [user.id, path])
    return old && old !== path ? [{ bucket: 'avatars', name: old }] : []
  })
  await removeLeftovers(ctx.objects, leftovers)
  return json(200, { avatar_path: path })
}

async function removeAvatar(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const leftovers = await asCaller(ctx, user, async (tx) => {
    const old = (await tx.query<{ avatar_path: string | null }>(`select avatar_path from public.profiles where id = $1 for update`, [user.id])).rows[0]?.avatar_path
    await tx.query(`update public.profiles set avatar_path = null where id = $1`, [user.id])
    return old ? [{ bucket: 'avatars', name: old }] : []
  })
  await removeLeftovers(ctx.objects, leftovers)
  return ok()
}

async function notePasswordChange(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const at = new Date(ctx.clock.nowMs())
  await asCaller(ctx, user, (tx) => tx.query(`update public.profiles set password_changed_at = $2 where id = $1`, [user.id, at]))
  return json(200, { password_changed_at: at.toISOString() })
}

async function setPrivacy(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const body = objectBody(await req.json())
  const column = body.column
  if (typeof column !== 'string' || !PRIVACY.has(column)) throw siteError(400, 'column must be one of is_public, show_top_tracks, show_top_playlists, show_hours.')
  if (typeof body.value !== 'boolean') throw siteError(400, 'value must be true or false.')
  // The column name is one of the four fixed names checked above.
  const stored = await asCaller(ctx, user, async (tx) =>
    (await tx.query<Record<string, boolean>>(`update public.profiles set ${column} = $2 where id = $1 returning ${column}`, [user.id, body.value])).rows[0]!,
  )
  return json(200, { [column]: stored[column] })
}

async function deleteAccount(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const leftovers = await ctx.db.service(async (tx) => {
    const removed = (await tx.query<Leftover>(
      `select bucket_id as bucket, name from storage.objects where bucket_id = any($1::text[]) and (storage.foldername(name))[1] = $2`,
      [['tracks', 'covers', 'avatars'], user.id],
    )).rows
    // Everything else of the account goes with its user row (foreign keys cascade).
    await tx.query(`select app.delete_account($1)`, [user.id])
    return removed
  })
  await removeLeftovers(ctx.objects, leftovers)
  return ok()
}

async function search(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const q = (req.url.searchParams.get('q') ?? '').trim().slice(0, QUERY_MAX)
  if (q === '') return json(200, { tracks: [], playlists: [], profiles: [] }, noStore)
  const like = likePattern(q)
  const answer = await asCaller(ctx, user, async (tx, system) => ({
    tracks: (
      await tx.query(
        `select id, title, artist, duration, format, cover_art_path, storage_path, encryption_version, web_storage_path from public.tracks
         where user_id = $1 and search_text like $2 order by created_at desc, id limit ${SEARCH_LIMIT}`,
        [user.id, like.toLowerCase()],
      )
    ).rows,
    playlists: (
      await tx.query(
        `select p.id, p.name from public.playlists p
         where (p.user_id = $1 or exists (select 1 from public.playlist_collaborators c where c.playlist_id = p.id and c.user_id = $1)) and p.name ilike $2
         order by p.created_at desc, p.id limit ${SEARCH_LIMIT}`,
        [user.id, like],
      )
    ).rows,
    // Public profiles are everyone's to find: the site's to give, past the rows the caller may read.
    profiles: await system(async (s) => (
      await s.query(
        `select id, username, display_name, avatar_path from public.profiles
         where is_public and username is not null and (username ilike $1 or display_name ilike $1) order by lower(username) limit ${SEARCH_LIMIT}`,
        [like],
      )
    ).rows),
  }))
  return json(200, answer, noStore)
}

async function listNotifications(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const rows = await asCaller(ctx, user, async (tx) =>
    (
      await tx.query<{ created_at: Date }>(
        `select id, user_id, type, title, body, metadata, read, created_at from public.notifications where user_id = $1
         order by created_at desc, id limit ${NOTIFICATIONS_MAX}`,
        [user.id],
      )
    ).rows,
  )
  return json(200, { notifications: rows.map((n) => ({ ...n, created_at: iso(n.created_at) })) }, noStore)
}

async function markNotifications(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const raw = await req.json()
  const ids = raw === undefined ? undefined : objectBody(raw).ids
  if (ids === undefined) {
    await asCaller(ctx, user, (tx) => tx.query(`update public.notifications set read = true where user_id = $1 and not read`, [user.id]))
    return ok()
  }
  if (!Array.isArray(ids) || ids.length > 1000) throw siteError(400, 'ids must be a list of notification ids.')
  const valid = ids.map((i) => idParam(i, 400, 'ids must be a list of notification ids.'))
  await asCaller(ctx, user, (tx) => tx.query(`update public.notifications set read = true where user_id = $1 and id = any($2::uuid[])`, [user.id, valid]))
  return ok()
}

// Public profiles ---------------------------------------------------------------------------

interface PublicUser {
  id: string
  username: string
  display_name: string | null
  bio: string | null
  avatar_path: string | null
  created_at: Date
  is_public: boolean
  show_top_tracks: boolean
  show_top_playlists: boolean
  show_hours: boolean
  featured_track_id: string | null
}

async function publicUser(tx: Tx, name: string): Promise<PublicUser> {
  const u = /^[a-zA-Z0-9_]{3,20}$/.test(name)
    ? (await tx.query<PublicUser>(`select * from public.profiles where lower(username) = lower($1)`, [name])).rows[0]
    : undefined
  if (!u) throw siteError(404, 'No one has that username.')
  return u
}

/** The featured track when it is the user's own and plays without a key (plain, or with a web copy). */
async function featuredOf(tx: Tx, u: PublicUser) {
  if (!u.is_public || !u.featured_track_id) return undefined
  const t = await trackById(tx, u.featured_track_id)
  return t && t.user_id === u.id && playablePath(t) ? t : undefined
}

async function readPublicProfile(ctx: Context, req: Request): Promise<Reply> {
  await siteUser(ctx, req, false)
  const answer = await ctx.db.service(async (tx) => {
    const u = await publicUser(tx, req.params.name!)
    // A private profile answers that the name exists and nothing else of the person.
    if (!u.is_public) {
      return {
        found: true, username: u.username, is_public: false, display_name: null, bio: null, avatar_url: null, created_at: null,
        hours_listened: null, featured_track: null, top_tracks: null, top_playlists: null, public_playlists: [],
      }
    }
    const base = { found: true, username: u.username, display_name: u.display_name, avatar_url: ctx.objects.publicUrl('avatars', u.avatar_path), created_at: iso(u.created_at), is_public: true }
    const f = await featuredOf(tx, u)
    const featured = f
      ? {
          id: f.id, title: f.title, artist: f.artist, duration: f.duration, cover_url: cover(ctx, f.cover_art_path),
          play_count: Number((await tx.query<{ n: string }>(`select count(*) as n from public.user_play_events where track_id = $1`, [f.id])).rows[0]!.n),
          save_count: await saveCount(tx, f.id),
        }
      : null
    const playlists = (
      await tx.query<{ id: string; name: string; cover_art_path: string | null; track_count: string }>(
        `select p.id, p.name, p.cover_art_path,
                (select count(*) from public.playlist_tracks pt join public.tracks t on t.id = pt.track_id
                 where pt.playlist_id = p.id and ${publishedTrack('p', 'pt', 't')}) as track_count
         from public.playlists p where p.user_id = $1 and p.is_public order by p.show_on_profile desc, p.created_at desc`,
        [u.id],
      )
    ).rows
    return {
      ...base,
      bio: u.bio,
      hours_listened: u.show_hours ? Math.round((await hoursListened(tx, u.id)) * 10) / 10 : null,
      featured_track: featured,
      top_tracks: u.show_top_tracks ? await topTracks(ctx, tx, u.id, since(ctx, 30), true) : null,
      top_playlists: u.show_top_playlists ? (await topPlaylists(ctx, tx, u.id)).filter((p) => playlists.some((q) => q.id === p.id)) : null,
      public_playlists: playlists.map((p) => ({ id: p.id, name: p.name, cover_url: cover(ctx, p.cover_art_path), track_count: Number(p.track_count) })),
    }
  })
  return json(200, answer, noStore)
}

async function streamFeatured(ctx: Context, req: Request): Promise<Reply> {
  await siteUser(ctx, req, false)
  const path = await ctx.db.service(async (tx) => {
    const f = await featuredOf(tx, await publicUser(tx, req.params.name!))
    if (!f) throw siteError(404, 'There is no featured track to play.')
    return playablePath(f)!
  })
  return json(200, { url: await ctx.objects.signedUrl('tracks', path, STREAM_SECONDS) }, noStore)
}

async function saveFeatured(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, false)
  if (!user) throw siteError(401, 'Sign in to save this track.')
  const saved = await ctx.db.service(async (tx) => {
    const f = await featuredOf(tx, await publicUser(tx, req.params.name!))
    if (!f) throw siteError(404, 'There is no featured track to save.')
    return saveTrackCopy(ctx, tx, user.id, f)
  })
  return json(200, { already_saved: saved.already_saved })
}

async function publicPlaylist(tx: Tx, idText: string): Promise<string> {
  const id = idParam(idText, 404, 'Playlist not found.')
  const found = (
    await tx.query(`select 1 from public.playlists p join public.profiles o on o.id = p.user_id where p.id = $1 and p.is_public and o.is_public`, [id])
  ).rows.length
  if (!found) throw siteError(404, 'Playlist not found.')
  return id
}

async function readPublicPlaylist(ctx: Context, req: Request): Promise<Reply> {
  await siteUser(ctx, req, false)
  const tracks = await ctx.db.service(async (tx) => {
    const id = await publicPlaylist(tx, req.params.id!)
    return (
      await tx.query<{ id: string; title: string; artist: string | null; cover_art_path: string | null; duration: number | null }>(
        `select t.id, t.title, t.artist, t.cover_art_path, t.duration
         from public.playlist_tracks pt join public.tracks t on t.id = pt.track_id join public.playlists p on p.id = pt.playlist_id
         where pt.playlist_id = $1 and ${publishedTrack('p', 'pt', 't')} order by pt.position, pt.id`,
        [id],
      )
    ).rows
  })
  return json(200, { tracks: tracks.map((t) => ({ id: t.id, title: t.title, artist: t.artist, cover_url: cover(ctx, t.cover_art_path), duration: t.duration })) }, noStore)
}

async function streamPublicPlaylist(ctx: Context, req: Request): Promise<Reply> {
  await siteUser(ctx, req, false)
  const trackId = idParam(objectBody(await req.json()).track_id, 400, 'track_id must be an id.')
  const path = await ctx.db.service(async (tx) => {
    const id = await publicPlaylist(tx, req.params.id!)
    const inIt = (
      await tx.query(
        `select 1 from public.playlist_tracks pt join public.tracks t on t.id = pt.track_id join public.playlists p on p.id = pt.playlist_id
         where pt.playlist_id = $1 and pt.track_id = $2 and ${publishedTrack('p', 'pt', 't')}`,
        [id, trackId],
      )
    ).rows.length
    const t = inIt ? await trackById(tx, trackId) : undefined
    const path = t ? playablePath(t) : null
    if (!path) throw siteError(404, 'This track can’t be played here.')
    return path
  })
  return json(200, { url: await ctx.objects.signedUrl('tracks', path, STREAM_SECONDS) }, noStore)
}

async function savePublicPlaylist(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, false)
  if (!user) throw siteError(401, 'Sign in to save.')
  const playlistId = await ctx.db.service(async (tx) => copyPlaylist(tx, user.id, await publicPlaylist(tx, req.params.id!)))
  return json(200, { playlist_id: playlistId })
}

// The routes of the profile, settings, search, notification and public-profile pages, registered in
// this order by `socialRoutes`.
const socialRouteTable: Route<Context>[] = [
  ['GET', '/api/profile/stats', readStats],
  ['POST', '/api/profile/avatar', uploadAvatar],
  ['DELETE', '/api/profile/avatar', removeAvatar],
  ['POST', '/api/profile/password-changed-at', notePasswordChange],
  ['POST', '/api/profile/privacy', setPrivacy],
  ['DELETE', '/api/settings/delete-account', deleteAccount],
  ['GET', '/api/search', search],
  ['GET', '/api/notifications', listNotifications],
  ['POST', '/api/notifications', markNotifications],
  ['GET', '/api/public-profile/(?<name>[^/]+)', readPublicProfile],
  ['GET', '/api/public-profile/(?<name>[^/]+)/featured/stream', streamFeatured],
  ['POST', '/api/public-profile/(?<name>[^/]+)/featured/save', saveFeatured],
  ['GET', '/api/public-profile/playlist/(?<id>[^/]+)', readPublicPlaylist],
  ['POST', '/api/public-profile/playlist/(?<id>[^/]+)/stream', streamPublicPlaylist],
  ['POST', '/api/public-profile/playlist/(?<id>[^/]+)/save', savePublicPlaylist],
]

export function socialRoutes(ctx: Context, router: Router): void {
  mount(router, ctx, socialRouteTable)
}
