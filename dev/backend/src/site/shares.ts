import { randomBytes, timingSafeEqual } from 'node:crypto'
import type { Context } from '../context.js'
import type { Tx } from '../db/database.js'
import { json, rawJson, type Request, type Router } from '../http.js'
import {
  asCaller, bool, idParam, isEncrypted, iso, noStore, notify, objectBody, ok, optionalBody, optionalText, peopleCards, pin, refusedAs, requiredText, siteError,
  siteUser, userByName, userLabel, type SiteUser,
} from './common.js'
import { copyPlaylist, dropUnbackedGrants, fileAnswer, ownTrack, playlistTrackIds, publishedTrack, saveTrackCopy, trackById, trackObject } from './library.js'

const EXPIRY_HOURS: Record<string, number> = { '24h': 24, '7d': 24 * 7, '30d': 24 * 30 }
const LIST_MAX = 100
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/
const COMMENT_MAX = 1000

export interface ShareRow {
  id: string
  token: string
  user_id: string
  kind: 'track' | 'playlist'
  track_id: string | null
  playlist_id: string | null
  is_track_link: boolean
  label: string | null
  expires_at: Date | null
  access_code: string | null
  whitelist: string[] | null
  username_whitelist: string[] | null
  allow_download: boolean
  allow_feedback: boolean
  is_private: boolean
  view_count: number
  play_count: number
  download_count: number
  created_at: Date
}

export const newToken = () => randomBytes(16).toString('base64url')

export function shareUrl(ctx: Context, share: Pick<ShareRow, 'kind' | 'token'>): string {
  return `${ctx.siteOrigin}/${share.kind === 'playlist' ? 'playlist-share' : 'share'}/${encodeURIComponent(share.token)}`
}

/** expires_in as the pages send it: "24h", "7d", "30d", or null or "never" for a link that never expires. */
export function expiresAt(ctx: Context, value: unknown): Date | null {
  if (value === null || value === undefined || value === 'never') return null
  const hours = typeof value === 'string' ? EXPIRY_HOURS[value] : undefined
  if (hours === undefined) throw siteError(400, 'expires_in must be "24h", "7d", "30d" or null.')
  return new Date(ctx.clock.nowMs() + hours * 3_600_000)
}

function list(value: unknown, what: string, check: (item: string) => string | null): string[] | null {
  if (value === null || value === undefined) return null
  if (!Array.isArray(value) || value.length > LIST_MAX) throw siteError(400, `${what} must be a list of at most ${LIST_MAX} entries.`)
  const items = value.map((item) => (typeof item === 'string' ? check(item.trim().toLowerCase()) : null))
  if (items.some((i) => i === null)) throw siteError(400, `${what} holds an entry that is not valid.`)
  return items.length ? [...new Set(items as string[])] : null
}

const emailList = (value: unknown, what: string) => list(value, what, (e) => (EMAIL.test(e) && e.length <= 254 ? e : null))
const nameList = (value: unknown) => list(value, 'username_whitelist', (n) => (/^[a-z0-9_]{3,20}$/.test(n.replace(/^@/, '')) ? n.replace(/^@/, '') : null))

interface LinkOptions {
  expires_at: Date | null
  access_code: string | null
  label: string | null
  whitelist: string[] | null
  username_whitelist: string[] | null
  allow_download: boolean
  is_private: boolean
}

function linkOptions(ctx: Context, body: Record<string, unknown>): LinkOptions {
  return {
    expires_at: expiresAt(ctx, body.expires_in),
    access_code: pin(body.access_code),
    label: optionalText(body.label, 100, 'Label'),
    whitelist: emailList(body.whitelist, 'whitelist'),
    username_whitelist: nameList(body.username_whitelist),
    allow_download: bool(body, 'allow_download', true),
    is_private: bool(body, 'is_private', false),
  }
}

async function insertShare(tx: Tx, userId: string, kind: 'track' | 'playlist', objectId: string, o: LinkOptions, extra: { allow_feedback?: boolean; is_track_link?: boolean } = {}): Promise<ShareRow> {
  return (
    await tx.query<ShareRow>(
      `insert into public.shares (token, user_id, kind, track_id, playlist_id, is_track_link, label, expires_at, access_code, whitelist,
                                  username_whitelist, allow_download, allow_feedback, is_private)
       values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14) returning *`,
      [newToken(), userId, kind, kind === 'track' ? objectId : null, kind === 'playlist' ? objectId : null, extra.is_track_link ?? false,
       o.label, o.expires_at, o.access_code, o.whitelist, o.username_whitelist, o.allow_download, extra.allow_feedback ?? false, o.is_private],
    )
  ).rows[0]!
}

/** The caller's own playlist, else 404. */
async function ownPlaylist(tx: Tx, id: string): Promise<{ id: string; name: string; is_public: boolean }> {
  const p = (await tx.query<{ id: string; name: string; is_public: boolean }>(`select id, name, is_public from public.playlists where id = $1 and user_id = auth.uid()`, [id])).rows[0]
  if (!p) throw siteError(404, 'Playlist not found.')
  return p
}

type Access = 'owner' | 'granted' | 'needs_request' | 'needs_pin' | 'not_listed' | 'sign_in'

/** What the caller may do with a link: the allow-lists first, then a private link's approval, then the PIN. */
async function accessOf(tx: Tx, share: ShareRow, user: SiteUser | null): Promise<Access> {
  if (user && user.id === share.user_id) return 'owner'
  const listed = (share.whitelist?.length ?? 0) + (share.username_whitelist?.length ?? 0) > 0
  if (listed) {
    if (!user) return 'sign_in'
    const name = (await tx.query<{ username: string | null }>(`select username from public.profiles where id = $1`, [user.id])).rows[0]?.username?.toLowerCase()
    const onList = (share.whitelist ?? []).includes(user.email.toLowerCase()) || (name !== undefined && (share.username_whitelist ?? []).includes(name))
    if (!onList) return 'not_listed'
  }
  if (!share.is_private && !share.access_code) return 'granted'
  if (!user) return share.is_private ? 'needs_request' : 'needs_pin'
  const request = (await tx.query<{ status: string }>(`select status from public.access_requests where share_id = $1 and requester_user_id = $2`, [share.id, user.id])).rows[0]
  if (request?.status === 'approved') return 'granted'
  return share.is_private ? 'needs_request' : 'needs_pin'
}

function refuseUnlisted(access: Access): void {
  if (access === 'sign_in') throw siteError(401, 'Sign in to open this link.')
  if (access === 'not_listed') throw siteError(403, 'This link is only for the people it was shared with.')
}

const pinsEqual = (a: string, b: string) => a.length === b.length && timingSafeEqual(Buffer.from(a), Buffer.from(b))

/** Gives a recipient of an encrypted track a share row, so the owner's app wraps the track's key for them. */
async function grantEncryptedTrack(tx: Tx, share: ShareRow, recipientId: string): Promise<void> {
  if (share.kind !== 'track') return
  const track = await trackById(tx, share.track_id!)
  if (!track || !isEncrypted(track)) return
  await tx.query(
    `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status) values ($1, $2, $3, 'accepted')
     on conflict (track_id, recipient_user_id) do update set status = 'accepted'`,
    [track.id, share.user_id, recipientId],
  )
}

export function shareRoutes(ctx: Context, router: Router): void {
  const db = ctx.db
  const now = () => new Date(ctx.clock.nowMs())

  async function liveShare(tx: Tx, kind: 'track' | 'playlist', token: string, lock = false): Promise<ShareRow> {
    const share = (await tx.query<ShareRow>(`select * from public.shares where token = $1 and kind = $2 ${lock ? 'for update' : ''}`, [token, kind])).rows[0]
    if (!share) throw siteError(404, 'This link doesn’t exist or was turned off.')
    if (share.expires_at && new Date(share.expires_at).getTime() <= ctx.clock.nowMs()) throw siteError(410, 'This link has expired.')
    return share
  }

  // Accounts cost nothing, so a link's PIN is limited for the link as a whole as well as per person.
  function checkPin(share: ShareRow, user: SiteUser, given: unknown): void {
    const mine = `${share.id}:${user.id}`
    const { attempts } = ctx
    if (attempts.exhausted('sharePinFailuresPerUser', mine) || attempts.exhausted('sharePinFailuresPerLink', share.id)) {
      throw siteError(429, 'Too many wrong PINs. Try again later.')
    }
    if (typeof given !== 'string' || given === '') throw siteError(403, 'Enter the PIN to open this link.')
    if (!pinsEqual(given, share.access_code!)) {
      attempts.count('sharePinFailuresPerUser', mine)
      attempts.count('sharePinFailuresPerLink', share.id)
      throw siteError(403, 'Wrong PIN.')
    }
    attempts.forget('sharePinFailuresPerUser', mine)
  }

  // Track and playlist links share their access routes; `kind` says which table of objects they open.
  // A visitor reaches a link by its token alone, with no right of their own to its rows: what the
  // link lets them do (its PIN, allow-lists and approvals, counting visits, telling its owner, copies)
  // the site does as the system. Only the owner's answer to a request is theirs.
  for (const [kind, base] of [['track', '/api/shares'], ['playlist', '/api/playlist-shares']] as const) {
    router.on('GET', `${base}/(?<token>[^/]+)`, async (req) => {
      const user = await siteUser(ctx, req, false)
      if (kind === 'track' && req.params.token === 'mine') return myShares(user)
      return db.service(async (tx) => {
        const share = await liveShare(tx, kind, req.params.token!)
        const access = await accessOf(tx, share, user)
        refuseUnlisted(access)
        const mayPlay = access === 'owner' || access === 'granted'
        if (access !== 'owner') {
          await tx.query(`update public.shares set view_count = view_count + 1 where id = $1`, [share.id])
          await tellOwner(tx, share, 'share_opened', user, 'opened your link to')
        }
        if (user) await tx.query(`update public.share_invites set opened_at = coalesce(opened_at, $3) where share_id = $1 and email = $2`, [share.id, user.email.toLowerCase(), now()])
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
    })

    // Plays on the site's own share page; the owner's plays are not counted.
    router.on('POST', `${base}/(?<token>[^/]+)/play`, async (req) => {
      const user = await siteUser(ctx, req, false)
      await db.service(async (tx) => {
        const share = await liveShare(tx, kind, req.params.token!)
        const access = await mayOpen(tx, share, user)
        if (access !== 'owner') await tx.query(`update public.shares set play_count = play_count + 1 where id = $1`, [share.id])
      })
      return ok()
    })

    router.on('POST', `${base}/(?<token>[^/]+)/request-access`, async (req) => {
      const user = await siteUser(ctx, req, true)
      const body = await optionalBody(req)
      const status = await db.service(async (tx) => {
        const share = await liveShare(tx, kind, req.params.token!, true)
        const access = await accessOf(tx, share, user)
        refuseUnlisted(access)
        if (access === 'owner' || access === 'granted') return 'approved'
        if (share.access_code) checkPin(share, user, body.access_code)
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
    })

    router.on('GET', `${base}/(?<token>[^/]+)/request-access`, async (req) => {
      const user = await siteUser(ctx, req, true)
      const status = await db.service(async (tx) => {
        const share = await liveShare(tx, kind, req.params.token!)
        const access = await accessOf(tx, share, user)
        refuseUnlisted(access)
        if (access === 'owner' || access === 'granted') return 'approved'
        return (await tx.query<{ status: string }>(`select status from public.access_requests where share_id = $1 and requester_user_id = $2`, [share.id, user.id])).rows[0]?.status
      })
      if (!status) throw siteError(404, 'You haven’t asked for access yet.')
      return json(200, { status }, noStore)
    })

    router.on('POST', `${base}/(?<token>[^/]+)/save`, async (req) => {
      const user = await siteUser(ctx, req, true)
      return db.service(async (tx) => {
        const share = await liveShare(tx, kind, req.params.token!)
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
    })

    router.on('POST', `${base}/(?<token>[^/]+)/approve-request`, async (req) => {
      const user = await siteUser(ctx, req, true)
      const body = objectBody(await req.json())
      const requestId = idParam(body.request_id, 400, 'request_id must be an id.')
      const action = body.action
      if (action !== 'approve' && action !== 'deny') throw siteError(400, 'action must be "approve" or "deny".')
      // The link's owner answers, as themselves: another user does not see the link's row at all.
      await asCaller(ctx, user, async (tx, system) => {
        const share = await liveShare(tx, kind, req.params.token!)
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
    })
  }

  // A download from the site's share page of a track link.
  router.on('GET', '/api/shares/(?<token>[^/]+)/download', async (req) => {
    const user = await siteUser(ctx, req, false)
    const { track, object } = await db.service(async (tx) => {
      const share = await liveShare(tx, 'track', req.params.token!)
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
  })

  // A comment from the site's share page, on a link that allows them.
  router.on('POST', '/api/shares/(?<token>[^/]+)/feedback', async (req) => {
    const user = await siteUser(ctx, req, false)
    const body = objectBody(await req.json())
    const text = requiredText(body.body, COMMENT_MAX, 'The comment')
    const name = optionalText(body.commenter_name, 50, 'The name')
    const at = body.timestamp_secs
    if (at !== undefined && at !== null && (typeof at !== 'number' || !Number.isFinite(at) || at < 0)) throw siteError(400, 'timestamp_secs must be a number of seconds.')
    await db.service(async (tx) => {
      const share = await liveShare(tx, 'track', req.params.token!)
      await mayOpen(tx, share, user)
      if (!share.allow_feedback) throw siteError(403, 'Comments are turned off for this link.')
      const commenter = name ?? (user ? await userLabel(tx, user.id) : null)
      await tx.query(`insert into public.track_feedback (track_id, share_id, body, commenter_name, timestamp_secs) values ($1, $2, $3, $4, $5)`, [
        share.track_id, share.id, text, commenter, at ?? null,
      ])
    })
    return ok()
  })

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

  router.on('POST', '/api/shares', async (req) => {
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
  })

  router.on('POST', '/api/playlist-shares', async (req) => {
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
  })

  router.on('GET', '/api/shares', async (req) => {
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
  })

  async function myShares(user: SiteUser | null) {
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

  router.on('DELETE', '/api/shares/(?<token>[^/]+)', async (req) => {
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
  })

  router.on('GET', '/api/invites', async (req) => {
    const user = await siteUser(ctx, req, true)
    const shareId = idParam(req.url.searchParams.get('share_id'), 404, 'Link not found.')
    const invites = await asCaller(ctx, user, async (tx) => {
      await ownShare(tx, shareId)
      return invitesOf(tx, shareId)
    })
    return json(200, { invites }, noStore)
  })

  router.on('POST', '/api/invites', async (req) => {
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
    for (const email of emails) ctx.mailbox.send(email, 'invite', '', link, now(), `${from} shared “${title}” with you`)
    return json(200, { invites, emailSent: ctx.mailbox.sends })
  })

  async function sharedTitle(tx: Tx, share: ShareRow): Promise<string> {
    const row = share.kind === 'track'
      ? (await tx.query<{ title: string }>(`select title from public.tracks where id = $1`, [share.track_id])).rows[0]
      : (await tx.query<{ title: string }>(`select name as title from public.playlists where id = $1`, [share.playlist_id])).rows[0]
    return row?.title || (share.kind === 'track' ? 'Untitled' : 'Untitled playlist')
  }

  async function ownShare(tx: Tx, id: string): Promise<void> {
    if (!(await tx.query(`select 1 from public.shares where id = $1 and user_id = auth.uid()`, [id])).rows.length) throw siteError(404, 'Link not found.')
  }

  async function invitesOf(tx: Tx, shareId: string) {
    const rows = (await tx.query<{ id: string; email: string; opened_at: Date | null }>(`select id, email, opened_at from public.share_invites where share_id = $1 order by created_at, email`, [shareId])).rows
    return rows.map((r) => ({ id: r.id, email: r.email, opened_at: iso(r.opened_at) }))
  }

  // The encrypted track's own link and the people a track is shared with.
  router.on('GET', '/api/tracks/(?<id>[^/]+)/link', async (req) => {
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
  })

  const trackLinkWrite = (mode: 'create' | 'update') => async (req: Request) => {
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
  router.on('POST', '/api/tracks/(?<id>[^/]+)/link', trackLinkWrite('create'))
  router.on('PATCH', '/api/tracks/(?<id>[^/]+)/link', trackLinkWrite('update'))

  router.on('DELETE', '/api/tracks/(?<id>[^/]+)/link', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    await asCaller(ctx, user, async (tx, system) => {
      await ownTrack(tx, id)
      await tx.query(`delete from public.shares where track_id = $1 and is_track_link`, [id])
      await system((s) => dropUnbackedGrants(s, [id]))
    })
    return ok()
  })

  router.on('POST', '/api/tracks/(?<id>[^/]+)/link/regenerate', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    await asCaller(ctx, user, async (tx) => {
      await ownTrack(tx, id)
      const changed = (await tx.query(`update public.shares set token = $2 where track_id = $1 and is_track_link returning id`, [id, newToken()])).rows.length
      if (!changed) throw siteError(404, 'This track has no link yet.')
    })
    return ok()
  })

  router.on('POST', '/api/tracks/(?<id>[^/]+)/people', async (req) => {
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
  })

  router.on('DELETE', '/api/tracks/(?<id>[^/]+)/people/(?<userId>[^/]+)', async (req) => {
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
  })

  router.on('POST', '/api/track-shares/(?<shareId>[^/]+)', async (req) => {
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
  })

  // Playlist links: the owner manages the one link of a playlist.
  router.on('PATCH', '/api/playlists/(?<id>[^/]+)/link', async (req) => {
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
  })

  router.on('DELETE', '/api/playlists/(?<id>[^/]+)/link', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    await asCaller(ctx, user, async (tx, system) => {
      await ownPlaylist(tx, id)
      await tx.query(`delete from public.shares where playlist_id = $1`, [id])
      const tracks = await playlistTrackIds(tx, id)
      await system((s) => dropUnbackedGrants(s, tracks))
    })
    return ok()
  })

  router.on('POST', '/api/playlists/(?<id>[^/]+)/link/regenerate', async (req) => {
    const user = await siteUser(ctx, req, true)
    const id = idParam(req.params.id)
    await asCaller(ctx, user, async (tx) => {
      await ownPlaylist(tx, id)
      const changed = (await tx.query(`update public.shares set token = $2 where playlist_id = $1 returning id`, [id, newToken()])).rows.length
      if (!changed) throw siteError(404, 'This playlist has no link yet.')
    })
    return ok()
  })

  router.on('GET', '/api/playlists/(?<id>[^/]+)/sharing', async (req) => {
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
  })
}
