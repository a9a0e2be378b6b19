// The owner's links and invitations: making a link of a track or playlist, listing and removing
// links, and inviting people by mail.
import type { Context } from '../../context.js'
import { json, rawJson, type Reply, type Request, type Route } from '../../http.js'
import { asCaller, bool, idParam, iso, noStore, objectBody, ok, refusedAs, siteError, siteUser, userLabel, type SiteUser } from '../common.js'
import { dropUnbackedGrants, ownTrack, playlistTrackIds } from '../library.js'
import { emailList, insertShare, invitesOf, linkOptions, now, ownPlaylist, ownShare, sharedTitle, shareUrl, type ShareRow } from './rules.js'

async function createTrackShare(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const body = objectBody(await req.json())
  const trackId = idParam(body.track_id, 400, 'track_id must be an id.')
  const options = linkOptions(ctx, body)
  const allowFeedback = bool(body, 'allow_feedback', false)
  // Row security lets the caller link only a track of their own.
  const share = await asCaller(ctx, user, (tx) =>
    refusedAs(insertShare(tx, user.id, 'track', trackId, options, { allow_feedback: allowFeedback }), siteError(404, 'Track not found.')),
  )
  return json(200, { share_url: shareUrl(ctx, share), token: share.token, share_id: share.id })
}

async function createPlaylistShare(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const body = objectBody(await req.json())
  const playlistId = idParam(body.playlist_id, 400, 'playlist_id must be an id.')
  const options = linkOptions(ctx, { ...body, access_code: body.access_code ?? body.pin })
  const share = await asCaller(ctx, user, async (tx) => {
    await ownPlaylist(tx, playlistId)
    const exists = (await tx.query(`select 1 from public.shares where playlist_id = $1`, [playlistId])).rows.length
    if (exists) throw siteError(409, 'This playlist already has a link.')
    if (typeof body.is_public === 'boolean') await tx.query(`update public.playlists set is_public = $2 where id = $1`, [playlistId, body.is_public])
    return insertShare(tx, user.id, 'playlist', playlistId, options)
  })
  return json(200, { share_url: shareUrl(ctx, share), token: share.token, share_id: share.id })
}

async function listTrackShares(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const trackId = idParam(req.url.searchParams.get('track_id'), 404, 'Track not found.')
  const shares = await asCaller(ctx, user, async (tx) => {
    await ownTrack(tx, trackId)
    return (await tx.query<ShareRow>(`select * from public.shares where track_id = $1 and not is_track_link order by created_at desc`, [trackId])).rows
  })
  return json(200, {
    shares: shares.map((s) => ({
      id: s.id, token: s.token, label: s.label, expires_at: iso(s.expires_at), allow_download: s.allow_download,
      access_code: s.access_code, view_count: s.view_count, download_count: s.download_count,
    })),
  }, noStore)
}

export async function myShares(ctx: Context, user: SiteUser | null): Promise<Reply> {
  if (!user) throw siteError(401, 'Sign in first.')
  // Built as JSON by the database in one statement: a large account has hundreds of links.
  const text = await asCaller(ctx, user, async (tx) =>
    (
      await tx.query<{ shares: string }>(
        `select coalesce(json_agg(json_build_object(
                  'id', s.id, 'kind', s.kind, 'token', s.token, 'object_id', coalesce(s.playlist_id, s.track_id),
                  'title', coalesce(t.title, p.name), 'label', s.label, 'cover', coalesce(t.cover_art_path, p.cover_art_path),
                  'expires_at', app.iso(s.expires_at), 'has_pin', s.access_code is not null, 'view_count', s.view_count,
                  'play_count', s.play_count, 'download_count', s.download_count, 'created_at', app.iso(s.created_at),
                  'invites', coalesce(i.invites, '[]'::json)) order by s.created_at desc, s.id), '[]'::json)::text as shares
         from public.shares s
         left join public.tracks t on t.id = s.track_id
         left join public.playlists p on p.id = s.playlist_id
         left join (select share_id, json_agg(json_build_object('email', email, 'opened_at', app.iso(opened_at)) order by created_at, email) as invites
                    from public.share_invites where share_id in (select id from public.shares where user_id = $1) group by share_id) i on i.share_id = s.id
         where s.user_id = $1`,
        [user.id],
      )
    ).rows[0]!.shares,
  )
  return rawJson(200, `{"shares":${text}}`, noStore)
}

async function deleteShare(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const gone = await asCaller(ctx, user, async (tx, system) => {
    // Only the caller's own link is among the rows they may delete.
    const share = (await tx.query<{ track_id: string | null; playlist_id: string | null }>(
      `delete from public.shares where token = $1 returning track_id, playlist_id`, [req.params.token])).rows[0]
    if (!share) return false
    // The approvals on the link went with it.
    const tracks = share.track_id ? [share.track_id] : await playlistTrackIds(tx, share.playlist_id!)
    await system((s) => dropUnbackedGrants(s, tracks))
    return true
  })
  if (!gone) throw siteError(404, 'This link doesn’t exist or was turned off.')
  return ok()
}

async function listInvites(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const shareId = idParam(req.url.searchParams.get('share_id'), 404, 'Link not found.')
  const invites = await asCaller(ctx, user, async (tx) => {
    await ownShare(tx, shareId)
    return invitesOf(tx, shareId)
  })
  return json(200, { invites }, noStore)
}

async function sendInvites(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const body = objectBody(await req.json())
  const shareId = idParam(body.share_id, 400, 'share_id must be an id.')
  const emails = emailList(body.emails, 'emails')
  if (!emails) throw siteError(400, 'Add at least one e-mail address.')
  const { invites, share, title, from } = await asCaller(ctx, user, async (tx) => {
    await ownShare(tx, shareId)
    await tx.query(`insert into public.share_invites (share_id, email, created_at)
     select $1, e.email, clock_timestamp() + e.n * interval '1 microsecond' from unnest($2::text[]) with ordinality as e(email, n) on conflict do nothing`, [shareId, emails])
    const share = (await tx.query<ShareRow>(`select * from public.shares where id = $1`, [shareId])).rows[0]!
    return { invites: await invitesOf(tx, shareId), share, title: await sharedTitle(tx, share), from: await userLabel(tx, user.id) }
  })
  // Sent once the invitations are stored; asking again sends the mail again.
  const link = shareUrl(ctx, share)
  for (const email of emails) ctx.mailbox.send(email, 'invite', '', link, now(ctx), `${from} shared “${title}” with you`)
  return json(200, { invites, emailSent: ctx.mailbox.sends })
}

export const ownerRoutes: Route<Context>[] = [
  ['POST', '/api/shares', createTrackShare],
  ['POST', '/api/playlist-shares', createPlaylistShare],
  ['GET', '/api/shares', listTrackShares],
  ['DELETE', '/api/shares/(?<token>[^/]+)', deleteShare],
  ['GET', '/api/invites', listInvites],
  ['POST', '/api/invites', sendInvites],
]
