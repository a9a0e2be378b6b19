// A link's visitors: opening it, playing, asking for access and the owner's answer, saving a copy,
// downloading and commenting. A visitor reaches a link by its token alone, with no right of their
// own to its rows: what the link lets them do (its PIN, allow-lists and approvals, counting visits,
// telling its owner, copies) the site does as the system. Only the owner's answer to a request is
// theirs. Track and playlist links share these routes; `kind` says which table of objects they open.
import type { Context } from '../../context.js'
import type { Tx } from '../../db/database.js'
import { json, type Reply, type Request, type Route } from '../../http.js'
import { asCaller, idParam, isEncrypted, noStore, notify, objectBody, ok, optionalBody, optionalText, requiredText, siteError, siteUser, userLabel, type SiteUser } from '../common.js'
import { copyPlaylist, fileAnswer, publishedTrack, saveTrackCopy, trackById, trackObject } from '../library.js'
import { accessOf, checkPin, COMMENT_MAX, grantEncryptedTrack, liveShare, now, refuseUnlisted, sharedTitle, type Access, type Kind, type ShareRow } from './rules.js'
import { myShares } from './owner.js'

/** What a visitor of a link may play or download: the link's access, refused unless granted. */
async function mayOpen(tx: Tx, share: ShareRow, user: SiteUser | null): Promise<Access> {
  const access = await accessOf(tx, share, user)
  refuseUnlisted(access)
  if (access !== 'owner' && access !== 'granted') throw siteError(403, 'Ask the owner for access first.')
  return access
}

// One unread notice per link and kind: a link opened a hundred times is one line in the menu.
async function tellOwner(tx: Tx, share: ShareRow, type: 'share_opened' | 'share_downloaded', visitor: SiteUser | null, verb: string): Promise<void> {
  const tokenKey = share.kind === 'track' ? 'share_token' : 'playlist_share_token'
  const unread = await tx.query(
    `select 1 from public.notifications where user_id = $1 and type = $2 and not read and metadata->>$3 = $4 limit 1`,
    [share.user_id, type, tokenKey, share.token],
  )
  if (unread.rows.length) return
  const who = visitor ? await userLabel(tx, visitor.id) : 'Someone'
  await notify(tx, share.user_id, type, `${who} ${verb} “${await sharedTitle(tx, share)}”`, share.label, {
    object_type: share.kind,
    [tokenKey]: share.token,
    ...(share.kind === 'track' ? { track_id: share.track_id } : { playlist_id: share.playlist_id }),
  })
}

async function openLink(ctx: Context, req: Request, kind: Kind): Promise<Reply> {
  const user = await siteUser(ctx, req, false)
  if (kind === 'track' && req.params.token === 'mine') return myShares(ctx, user)
  return ctx.db.service(async (tx) => {
    const share = await liveShare(ctx, tx, kind, req.params.token!)
    const access = await accessOf(tx, share, user)
    refuseUnlisted(access)
    const mayPlay = access === 'owner' || access === 'granted'
    if (access !== 'owner') {
      await tx.query(`update public.shares set view_count = view_count + 1 where id = $1`, [share.id])
      await tellOwner(tx, share, 'share_opened', user, 'opened your link to')
    }
    if (user) await tx.query(`update public.share_invites set opened_at = coalesce(opened_at, $3) where share_id = $1 and email = $2`, [share.id, user.email.toLowerCase(), now(ctx)])
    const flags = { is_private: share.is_private, has_pin: share.access_code !== null }
    if (kind === 'track') {
      const t = (await trackById(tx, share.track_id!))!
      return json(200, {
        track: { title: t.title, artist: t.artist, cover_art_path: t.cover_art_path, ...(mayPlay ? { storage_path: t.storage_path } : {}) },
        ...flags,
      }, noStore)
    }
    const p = (
      await tx.query<{ id: string; name: string; cover_art_path: string | null; username: string | null; display_name: string | null }>(
        `select p.id, p.name, p.cover_art_path, o.username, o.display_name from public.playlists p left join public.profiles o on o.id = p.user_id where p.id = $1`,
        [share.playlist_id],
      )
    ).rows[0]!
    const tracks = (
      await tx.query<{ storage_path: string }>(
        `select t.storage_path from public.playlist_tracks pt join public.tracks t on t.id = pt.track_id join public.playlists pl on pl.id = pt.playlist_id
         where pt.playlist_id = $1 and ${publishedTrack('pl', 'pt', 't')} order by pt.position, pt.id`,
        [p.id],
      )
    ).rows
    return json(200, {
      playlist: { id: p.id, name: p.name, cover_art_path: p.cover_art_path, track_count: tracks.length, owner: { username: p.username, display_name: p.display_name } },
      tracks: tracks.map((t) => (mayPlay ? { storage_path: t.storage_path } : {})),
      ...flags,
    }, noStore)
  })
}

// Plays on the site's own share page; the owner's plays are not counted.
async function countPlay(ctx: Context, req: Request, kind: Kind): Promise<Reply> {
  const user = await siteUser(ctx, req, false)
  await ctx.db.service(async (tx) => {
    const share = await liveShare(ctx, tx, kind, req.params.token!)
    const access = await mayOpen(tx, share, user)
    if (access !== 'owner') await tx.query(`update public.shares set play_count = play_count + 1 where id = $1`, [share.id])
  })
  return ok()
}

async function requestAccess(ctx: Context, req: Request, kind: Kind): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const body = await optionalBody(req)
  const status = await ctx.db.service(async (tx) => {
    const share = await liveShare(ctx, tx, kind, req.params.token!, true)
    const access = await accessOf(tx, share, user)
    refuseUnlisted(access)
    if (access === 'owner' || access === 'granted') return 'approved'
    if (share.access_code) checkPin(ctx, share, user, body.access_code)
    if (!share.is_private) {
      await tx.query(
        `insert into public.access_requests (share_id, requester_user_id, status) values ($1, $2, 'approved')
         on conflict (share_id, requester_user_id) do update set status = 'approved', updated_at = now()`,
        [share.id, user.id],
      )
      await grantEncryptedTrack(tx, share, user.id)
      return 'approved'
    }
    const earlier = (await tx.query<{ status: string }>(`select status from public.access_requests where share_id = $1 and requester_user_id = $2`, [share.id, user.id])).rows[0]
    if (earlier?.status === 'pending') return 'pending'
    const request = (
      await tx.query<{ id: string }>(
        `insert into public.access_requests (share_id, requester_user_id) values ($1, $2)
         on conflict (share_id, requester_user_id) do update set status = 'pending', updated_at = now() returning id`,
        [share.id, user.id],
      )
    ).rows[0]!
    const what = kind === 'track'
      ? (await trackById(tx, share.track_id!))!
      : (await tx.query<{ name: string }>(`select name from public.playlists where id = $1`, [share.playlist_id])).rows[0]!
    const title = 'title' in what ? what.title : what.name
    const avatar = (await tx.query<{ avatar_path: string | null }>(`select avatar_path from public.profiles where id = $1`, [user.id])).rows[0]?.avatar_path ?? null
    await notify(tx, share.user_id, 'access_request', `${await userLabel(tx, user.id)} asked for access to “${title}”`, null, {
      access_request_id: request.id,
      object_type: kind,
      ...(kind === 'track'
        ? { share_token: share.token, track_id: share.track_id, encrypted: isEncrypted(what as { encryption_version: number | null; storage_path: string }) }
        : { playlist_share_token: share.token, playlist_id: share.playlist_id }),
      requester_avatar_url: ctx.objects.publicUrl('avatars', avatar),
    })
    return 'pending'
  })
  return json(200, { status })
}

async function requestStatus(ctx: Context, req: Request, kind: Kind): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const status = await ctx.db.service(async (tx) => {
    const share = await liveShare(ctx, tx, kind, req.params.token!)
    const access = await accessOf(tx, share, user)
    refuseUnlisted(access)
    if (access === 'owner' || access === 'granted') return 'approved'
    return (await tx.query<{ status: string }>(`select status from public.access_requests where share_id = $1 and requester_user_id = $2`, [share.id, user.id])).rows[0]?.status
  })
  if (!status) throw siteError(404, 'You haven’t asked for access yet.')
  return json(200, { status }, noStore)
}

async function saveThroughLink(ctx: Context, req: Request, kind: Kind): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  return ctx.db.service(async (tx) => {
    const share = await liveShare(ctx, tx, kind, req.params.token!)
    const access = await accessOf(tx, share, user)
    refuseUnlisted(access)
    if (access !== 'owner' && access !== 'granted') throw siteError(403, 'Ask the owner for access first.')
    if (kind === 'playlist') {
      if (access === 'owner') return json(200, { playlist_id: share.playlist_id })
      // The copy plays the owner's tracks through this link's approval; an open link approves
      // whoever saves through it, so that is written down like any other approval.
      await tx.query(
        `insert into public.access_requests (share_id, requester_user_id, status) values ($1, $2, 'approved')
         on conflict (share_id, requester_user_id) do update set status = 'approved', updated_at = now()`,
        [share.id, user.id],
      )
      return json(200, { playlist_id: await copyPlaylist(tx, user.id, share.playlist_id!) })
    }
    const track = (await trackById(tx, share.track_id!))!
    if (isEncrypted(track) && access !== 'owner') {
      // The site never holds the key: the recipient reads the owner's file once a grant exists.
      await grantEncryptedTrack(tx, share, user.id)
      const granted = (await tx.query(`select 1 from public.track_key_grants where track_id = $1 and recipient_user_id = $2`, [track.id, user.id])).rows.length
      if (!granted) throw siteError(403, 'This track is end-to-end encrypted. It opens under Shared with you once the owner’s app shares its key.', 'encrypted')
      return json(200, { track_id: track.id })
    }
    return json(200, { track_id: (await saveTrackCopy(ctx, tx, user.id, track)).id })
  })
}

async function answerRequest(ctx: Context, req: Request, kind: Kind): Promise<Reply> {
  const user = await siteUser(ctx, req, true)
  const body = objectBody(await req.json())
  const requestId = idParam(body.request_id, 400, 'request_id must be an id.')
  const action = body.action
  if (action !== 'approve' && action !== 'deny') throw siteError(400, 'action must be "approve" or "deny".')
  // The link's owner answers, as themselves: another user does not see the link's row at all.
  await asCaller(ctx, user, async (tx, system) => {
    const share = await liveShare(ctx, tx, kind, req.params.token!)
    const request = (
      await tx.query<{ requester_user_id: string }>(
        `update public.access_requests set status = $3, updated_at = now() where id = $1 and share_id = $2 returning requester_user_id`,
        [requestId, share.id, action === 'approve' ? 'approved' : 'denied'],
      )
    ).rows[0]
    if (!request) throw siteError(404, 'That request is gone.')
    if (typeof body.notification_id === 'string') {
      await tx.query(`update public.notifications set read = true where id::text = $1 and user_id = $2`, [body.notification_id, user.id])
    }
    if (action !== 'approve') return
    await grantEncryptedTrack(tx, share, request.requester_user_id)
    const track = kind === 'track' ? (await trackById(tx, share.track_id!))! : null
    const name = track ? track.title : (await tx.query<{ name: string }>(`select name from public.playlists where id = $1`, [share.playlist_id])).rows[0]!.name
    const title = `${await userLabel(tx, user.id)} approved your request for “${name}”`
    await system((s) => notify(s, request.requester_user_id, 'access_approved', title, null, {
      object_type: kind,
      ...(track
        ? { share_token: share.token, track_id: track.id, encrypted: isEncrypted(track) }
        : { playlist_share_token: share.token, playlist_id: share.playlist_id }),
    }))
  })
  return ok()
}

// A download from the site's share page of a track link.
async function downloadShared(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, false)
  const { track, object } = await ctx.db.service(async (tx) => {
    const share = await liveShare(ctx, tx, 'track', req.params.token!)
    const access = await mayOpen(tx, share, user)
    if (access !== 'owner' && !share.allow_download) throw siteError(403, 'Downloads are turned off for this link.')
    const track = (await trackById(tx, share.track_id!))!
    const path = isEncrypted(track) ? track.web_storage_path : track.storage_path
    if (!path) throw siteError(403, 'This track is end-to-end encrypted; it can only be saved through the app.', 'encrypted')
    const object = await trackObject(ctx, tx, path)
    if (access !== 'owner') {
      await tx.query(`update public.shares set download_count = download_count + 1 where id = $1`, [share.id])
      await tx.query(`update public.tracks set download_count = download_count + 1 where id = $1`, [track.id])
      await tellOwner(tx, share, 'share_downloaded', user, 'downloaded')
    }
    return { track, object }
  })
  return fileAnswer(track, object)
}

// A comment from the site's share page, on a link that allows them.
async function commentOnShare(ctx: Context, req: Request): Promise<Reply> {
  const user = await siteUser(ctx, req, false)
  const body = objectBody(await req.json())
  const text = requiredText(body.body, COMMENT_MAX, 'The comment')
  const name = optionalText(body.commenter_name, 50, 'The name')
  const at = body.timestamp_secs
  if (at !== undefined && at !== null && (typeof at !== 'number' || !Number.isFinite(at) || at < 0)) throw siteError(400, 'timestamp_secs must be a number of seconds.')
  await ctx.db.service(async (tx) => {
    const share = await liveShare(ctx, tx, 'track', req.params.token!)
    await mayOpen(tx, share, user)
    if (!share.allow_feedback) throw siteError(403, 'Comments are turned off for this link.')
    const commenter = name ?? (user ? await userLabel(tx, user.id) : null)
    await tx.query(`insert into public.track_feedback (track_id, share_id, body, commenter_name, timestamp_secs) values ($1, $2, $3, $4, $5)`, [
      share.track_id, share.id, text, commenter, at ?? null,
    ])
  })
  return ok()
}

const routesOfKind = (kind: Kind, base: string): Route<Context>[] => [
  ['GET', `${base}/(?<token>[^/]+)`, (ctx, req) => openLink(ctx, req, kind)],
  ['POST', `${base}/(?<token>[^/]+)/play`, (ctx, req) => countPlay(ctx, req, kind)],
  ['POST', `${base}/(?<token>[^/]+)/request-access`, (ctx, req) => requestAccess(ctx, req, kind)],
  ['GET', `${base}/(?<token>[^/]+)/request-access`, (ctx, req) => requestStatus(ctx, req, kind)],
  ['POST', `${base}/(?<token>[^/]+)/save`, (ctx, req) => saveThroughLink(ctx, req, kind)],
  ['POST', `${base}/(?<token>[^/]+)/approve-request`, (ctx, req) => answerRequest(ctx, req, kind)],
]

export const visitorRoutes: Route<Context>[] = [
  ...routesOfKind('track', '/api/shares'),
  ...routesOfKind('playlist', '/api/playlist-shares'),
  ['GET', '/api/shares/(?<token>[^/]+)/download', downloadShared],
  ['POST', '/api/shares/(?<token>[^/]+)/feedback', commentOnShare],
]
