// Each object's own sharing settings: an encrypted track's link and the people it is shared with
// (and a recipient's answer), and the one link of a playlist with its members.
import type { Context } from '../../context.js'
import { json, type Reply, type Request, type Route } from '../../http.js'
import { asCaller, bool, idParam, iso, isEncrypted, noStore, notify, objectBody, ok, peopleCards, pin, siteError, siteUser, userByName, userLabel } from '../common.js'
import { dropUnbackedGrants, ownTrack, playlistTrackIds } from '../library.js'
import { expiresAt, insertShare, newToken, ownPlaylist, shareUrl, type LinkOptions, type ShareRow } from './rules.js'

// The encrypted track's own link and the people a track is shared with.
async function readTrackLink(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const id = idParam(req.params.id)
  return asCaller(ctx, user, async (tx, system) => {
    const track = await ownTrack(tx, id)
    const link = (await tx.query<ShareRow>(`select * from public.shares where track_id = $1 and is_track_link`, [id])).rows[0]
    const shared = (
      await tx.query<{ user_id: string; status: string; granted: boolean }>(
        `select s.recipient_user_id as user_id, s.status,
                exists (select 1 from public.track_key_grants g where g.track_id = s.track_id and g.recipient_user_id = s.recipient_user_id
                        and g.file_id is not distinct from $2) as granted
         from public.track_user_shares s where s.track_id = $1 and s.status <> 'declined' order by s.created_at`,
        [id, track.file_id],
      )
    ).rows
    // How the people are named, and whether each has a key yet: theirs, and the site's to tell.
    const cards = await system((s) => peopleCards(s, shared.map((p) => p.user_id)))
    const people = shared.map((p) => ({ ...p, ...cards.get(p.user_id)! }))
    const encrypted = isEncrypted(track)
    return json(200, {
      share: link ? { url: shareUrl(ctx, link), allow_download: link.allow_download, pin: link.access_code, expires_at: iso(link.expires_at), view_count: link.view_count } : null,
      people: people.map((p) => ({
        user_id: p.user_id, username: p.username, display_name: p.display_name, avatar_url: ctx.objects.publicUrl('avatars', p.avatar_path),
        source: p.status === 'pending' ? 'invited' : !encrypted || p.granted ? 'ready' : p.has_key ? 'pending' : 'needs_key',
      })),
    }, noStore)
  })
}

async function writeTrackLink(ctx: Context, req: Request, mode: 'create' | 'update'): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const id = idParam(req.params.id)
  const body = objectBody(await req.json())
  const allowDownload = bool(body, 'allow_download', true)
  const code = pin(body.pin)
  const expiry = 'expires_in' in body ? expiresAt(ctx, body.expires_in) : undefined
  await asCaller(ctx, user, async (tx) => {
    await ownTrack(tx, id)
    const existing = (await tx.query<{ id: string }>(`select id from public.shares where track_id = $1 and is_track_link for update`, [id])).rows[0]
    if (!existing) {
      if (mode === 'update') throw siteError(404, 'This track has no link yet.')
      const options: LinkOptions = { expires_at: expiry ?? null, access_code: code, label: null, whitelist: null, username_whitelist: null, allow_download: allowDownload, is_private: true }
      await insertShare(tx, user.id, 'track', id, options, { is_track_link: true })
      return
    }
    await tx.query(
      `update public.shares set allow_download = $2, access_code = $3, expires_at = case when $4 then $5::timestamptz else expires_at end where id = $1`,
      [existing.id, allowDownload, code, expiry !== undefined, expiry ?? null],
    )
  })
  return ok()
}

async function deleteTrackLink(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const id = idParam(req.params.id)
  await asCaller(ctx, user, async (tx, system) => {
    await ownTrack(tx, id)
    await tx.query(`delete from public.shares where track_id = $1 and is_track_link`, [id])
    await system((s) => dropUnbackedGrants(s, [id]))
  })
  return ok()
}

async function regenerateTrackLink(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const id = idParam(req.params.id)
  await asCaller(ctx, user, async (tx) => {
    await ownTrack(tx, id)
    const changed = (await tx.query(`update public.shares set token = $2 where track_id = $1 and is_track_link returning id`, [id, newToken()])).rows.length
    if (!changed) throw siteError(404, 'This track has no link yet.')
  })
  return ok()
}

async function addTrackPerson(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const id = idParam(req.params.id)
  const body = objectBody(await req.json())
  await asCaller(ctx, user, async (tx, system) => {
    const track = await ownTrack(tx, id)
    const recipient = await system((s) => userByName(s, body.username))
    if (!recipient) throw siteError(404, 'No one has that username.')
    if (recipient.id === user.id) throw siteError(400, 'That’s you.')
    const earlier = (await tx.query<{ status: string }>(`select status from public.track_user_shares where track_id = $1 and recipient_user_id = $2`, [id, recipient.id])).rows[0]
    if (earlier && earlier.status !== 'declined') return
    const share = (
      await tx.query<{ id: string }>(
        `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id) values ($1, $2, $3)
         on conflict (track_id, recipient_user_id) do update set status = 'pending', created_at = now() returning id`,
        [id, user.id, recipient.id],
      )
    ).rows[0]!
    const title = `${await userLabel(tx, user.id)} shared “${track.title}” with you`
    await system((s) => notify(s, recipient.id, 'track_shared', title, track.artist, { track_share_id: share.id, track_id: id, encrypted: isEncrypted(track) }))
  })
  return ok()
}

async function removeTrackPerson(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const id = idParam(req.params.id)
  const recipient = idParam(req.params.userId)
  await asCaller(ctx, user, async (tx, system) => {
    await ownTrack(tx, id)
    // Revoking takes everything of this track that let them in: the share and approved requests on
    // its links; then the key grant, which nothing recreates once nothing of the owner's backs it
    // (a playlist of the owner's that they are in still does, and is taken away there).
    await tx.query(`delete from public.track_user_shares where track_id = $1 and recipient_user_id = $2`, [id, recipient])
    await tx.query(`delete from public.access_requests r using public.shares s where r.share_id = s.id and s.track_id = $1 and r.requester_user_id = $2`, [id, recipient])
    await system((s) => dropUnbackedGrants(s, [id]))
  })
  return ok()
}

async function answerTrackShare(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const shareId = idParam(req.params.shareId)
  const body = objectBody(await req.json())
  if (body.action !== 'accept' && body.action !== 'decline') throw siteError(400, 'action must be "accept" or "decline".')
  await asCaller(ctx, user, async (tx, system) => {
    const changed = (
      await tx.query<{ track_id: string }>(`update public.track_user_shares set status = $3 where id = $1 and recipient_user_id = $2 returning track_id`, [
        shareId, user.id, body.action === 'accept' ? 'accepted' : 'declined',
      ])
    ).rows[0]
    if (!changed) throw siteError(404, 'This share is gone.')
    // A declined share no longer backs the key the owner's app wrapped for it.
    if (body.action === 'decline') await system((s) => dropUnbackedGrants(s, [changed.track_id]))
    if (typeof body.notification_id === 'string') {
      await tx.query(`update public.notifications set read = true where id::text = $1 and user_id = $2`, [body.notification_id, user.id])
    }
  })
  return ok()
}

// Playlist links: the owner manages the one link of a playlist.
async function updatePlaylistLink(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const id = idParam(req.params.id)
  const body = objectBody(await req.json())
  const allowDownload = bool(body, 'allow_download')
  const isPublic = bool(body, 'is_public')
  const code = pin(body.pin)
  await asCaller(ctx, user, async (tx) => {
    await ownPlaylist(tx, id)
    const changed = (await tx.query(`update public.shares set allow_download = $2, access_code = $3 where playlist_id = $1 returning id`, [id, allowDownload, code])).rows.length
    if (!changed) throw siteError(404, 'This playlist has no link yet.')
    await tx.query(`update public.playlists set is_public = $2 where id = $1`, [id, isPublic])
  })
  return ok()
}

async function deletePlaylistLink(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const id = idParam(req.params.id)
  await asCaller(ctx, user, async (tx, system) => {
    await ownPlaylist(tx, id)
    await tx.query(`delete from public.shares where playlist_id = $1`, [id])
    const tracks = await playlistTrackIds(tx, id)
    await system((s) => dropUnbackedGrants(s, tracks))
  })
  return ok()
}

async function regeneratePlaylistLink(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const id = idParam(req.params.id)
  await asCaller(ctx, user, async (tx) => {
    await ownPlaylist(tx, id)
    const changed = (await tx.query(`update public.shares set token = $2 where playlist_id = $1 returning id`, [id, newToken()])).rows.length
    if (!changed) throw siteError(404, 'This playlist has no link yet.')
  })
  return ok()
}

async function readPlaylistSharing(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const id = idParam(req.params.id)
  return asCaller(ctx, user, async (tx, system) => {
    const playlist = await ownPlaylist(tx, id)
    const link = (await tx.query<ShareRow>(`select * from public.shares where playlist_id = $1`, [id])).rows[0]
    const members = (
      await tx.query<{ user_id: string; role: string | null }>(
        `select c.user_id, c.role from public.playlist_collaborators c where c.playlist_id = $1 order by c.created_at`,
        [id],
      )
    ).rows
    const cards = await system((s) => peopleCards(s, members.map((m) => m.user_id)))
    const people = members.map((m) => ({ ...m, ...cards.get(m.user_id)! }))
    return json(200, {
      share: link ? { url: shareUrl(ctx, link), allow_download: link.allow_download, is_public: playlist.is_public, pin: link.access_code, view_count: link.view_count } : null,
      people: people.map((p) => ({ user_id: p.user_id, username: p.username, display_name: p.display_name, avatar_url: ctx.objects.publicUrl('avatars', p.avatar_path), role: p.role ?? 'editor' })),
    }, noStore)
  })
}

export const objectLinkRoutes: Route<Context>[] = [
  ['GET', '/api/tracks/(?<id>[^/]+)/link', readTrackLink],
  ['POST', '/api/tracks/(?<id>[^/]+)/link', (ctx, req) => writeTrackLink(ctx, req, 'create')],
  ['PATCH', '/api/tracks/(?<id>[^/]+)/link', (ctx, req) => writeTrackLink(ctx, req, 'update')],
  ['DELETE', '/api/tracks/(?<id>[^/]+)/link', deleteTrackLink],
  ['POST', '/api/tracks/(?<id>[^/]+)/link/regenerate', regenerateTrackLink],
  ['POST', '/api/tracks/(?<id>[^/]+)/people', addTrackPerson],
  ['DELETE', '/api/tracks/(?<id>[^/]+)/people/(?<userId>[^/]+)', removeTrackPerson],
  ['POST', '/api/track-shares/(?<shareId>[^/]+)', answerTrackShare],
  ['PATCH', '/api/playlists/(?<id>[^/]+)/link', updatePlaylistLink],
  ['DELETE', '/api/playlists/(?<id>[^/]+)/link', deletePlaylistLink],
  ['POST', '/api/playlists/(?<id>[^/]+)/link/regenerate', regeneratePlaylistLink],
  ['GET', '/api/playlists/(?<id>[^/]+)/sharing', readPlaylistSharing],
]
