// The rules every share route reads: a link's row and options, who may open it (allow-lists,
// approvals, its PIN with its limits), and the grant a recipient of an encrypted track is given.
import { randomBytes, timingSafeEqual } from 'node:crypto'
import type { Context } from '../../context.js'
import type { Tx } from '../../db/database.js'
import { bool, iso, isEncrypted, optionalText, pin, siteError, type SiteUser } from '../common.js'
import { trackById } from '../library.js'

const EXPIRY_HOURS: Record<string, number> = { '24h': 24, '7d': 24 * 7, '30d': 24 * 30 }
const LIST_MAX = 100
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/
export const COMMENT_MAX = 1000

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

export function list(value: unknown, what: string, check: (item: string) => string | null): string[] | null {
  if (value === null || value === undefined) return null
  if (!Array.isArray(value) || value.length > LIST_MAX) throw siteError(400, `${what} must be a list of at most ${LIST_MAX} entries.`)
  const items = value.map((item) => (typeof item === 'string' ? check(item.trim().toLowerCase()) : null))
  if (items.some((i) => i === null)) throw siteError(400, `${what} holds an entry that is not valid.`)
  return items.length ? [...new Set(items as string[])] : null
}

export const emailList = (value: unknown, what: string) => list(value, what, (e) => (EMAIL.test(e) && e.length <= 254 ? e : null))
export const nameList = (value: unknown) => list(value, 'username_whitelist', (n) => (/^[a-z0-9_]{3,20}$/.test(n.replace(/^@/, '')) ? n.replace(/^@/, '') : null))

export interface LinkOptions {
  expires_at: Date | null
  access_code: string | null
  label: string | null
  whitelist: string[] | null
  username_whitelist: string[] | null
  allow_download: boolean
  is_private: boolean
}

export function linkOptions(ctx: Context, body: Record<string, unknown>): LinkOptions {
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

export async function insertShare(tx: Tx, userId: string, kind: 'track' | 'playlist', objectId: string, o: LinkOptions, extra: { allow_feedback?: boolean; is_track_link?: boolean } = {}): Promise<ShareRow> {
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
export async function ownPlaylist(tx: Tx, id: string): Promise<{ id: string; name: string; is_public: boolean }> {
  const p = (await tx.query<{ id: string; name: string; is_public: boolean }>(`select id, name, is_public from public.playlists where id = $1 and user_id = auth.uid()`, [id])).rows[0]
  if (!p) throw siteError(404, 'Playlist not found.')
  return p
}

export type Access = 'owner' | 'granted' | 'needs_request' | 'needs_pin' | 'not_listed' | 'sign_in'

/** What the caller may do with a link: the allow-lists first, then a private link's approval, then the PIN. */
export async function accessOf(tx: Tx, share: ShareRow, user: SiteUser | null): Promise<Access> {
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

export function refuseUnlisted(access: Access): void {
  if (access === 'sign_in') throw siteError(401, 'Sign in to open this link.')
  if (access === 'not_listed') throw siteError(403, 'This link is only for the people it was shared with.')
}

export const pinsEqual = (a: string, b: string) => a.length === b.length && timingSafeEqual(Buffer.from(a), Buffer.from(b))

/** Gives a recipient of an encrypted track a share row, so the owner's app wraps the track's key for them. */
export async function grantEncryptedTrack(tx: Tx, share: ShareRow, recipientId: string): Promise<void> {
  if (share.kind !== 'track') return
  const track = await trackById(tx, share.track_id!)
  if (!track || !isEncrypted(track)) return
  await tx.query(
    `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status) values ($1, $2, $3, 'accepted')
     on conflict (track_id, recipient_user_id) do update set status = 'accepted'`,
    [track.id, share.user_id, recipientId],
  )
}

export type Kind = ShareRow['kind']

export const now = (ctx: Context) => new Date(ctx.clock.nowMs())

export async function liveShare(ctx: Context, tx: Tx, kind: 'track' | 'playlist', token: string, lock = false): Promise<ShareRow> {
  const share = (await tx.query<ShareRow>(`select * from public.shares where token = $1 and kind = $2 ${lock ? 'for update' : ''}`, [token, kind])).rows[0]
  if (!share) throw siteError(404, 'This link doesn’t exist or was turned off.')
  if (share.expires_at && new Date(share.expires_at).getTime() <= ctx.clock.nowMs()) throw siteError(410, 'This link has expired.')
  return share
}

// Accounts cost nothing, so a link's PIN is limited for the link as a whole as well as per person.
export function checkPin(ctx: Context, share: ShareRow, user: SiteUser, given: unknown): void {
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

export async function sharedTitle(tx: Tx, share: ShareRow): Promise<string> {
  const row = share.kind === 'track'
    ? (await tx.query<{ title: string }>(`select title from public.tracks where id = $1`, [share.track_id])).rows[0]
    : (await tx.query<{ title: string }>(`select name as title from public.playlists where id = $1`, [share.playlist_id])).rows[0]
  return row?.title || (share.kind === 'track' ? 'Untitled' : 'Untitled playlist')
}

export async function ownShare(tx: Tx, id: string): Promise<void> {
  if (!(await tx.query(`select 1 from public.shares where id = $1 and user_id = auth.uid()`, [id])).rows.length) throw siteError(404, 'Link not found.')
}

export async function invitesOf(tx: Tx, shareId: string) {
  const rows = (await tx.query<{ id: string; email: string; opened_at: Date | null }>(`select id, email, opened_at from public.share_invites where share_id = $1 order by created_at, email`, [shareId])).rows
  return rows.map((r) => ({ id: r.id, email: r.email, opened_at: iso(r.opened_at) }))
}
