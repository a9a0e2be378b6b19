import { randomBytes } from 'node:crypto'
import type { Context } from '../context.js'
import type { Tx } from '../db/database.js'
import { json, type Router } from '../http.js'
import { asCaller, noStore, objectBody, optionalText, refusedAs, siteError, siteUser, type SiteUser } from './common.js'
import { analyticsRoutes } from './analytics.js'
import { playlistRoutes } from './playlists.js'
import { shareRoutes } from './shares.js'
import { socialRoutes } from './social.js'
import { trackRoutes } from './tracks.js'
import { clientAddress } from '../auth/attempts.js'
import { magicLinkTokenHash } from '../auth/routes.js'
import { idText, parseLinkQr, sealDeviceLinkEnvelope } from '../e2ee/deviceLink.js'

export const DEVICE_LINK_SECONDS = 300
const DISPLAY_NAME_MAX = 50
const BIO_MAX = 300
const USERNAME = /^[a-zA-Z0-9_]{3,20}$/

async function nameTaken(tx: Tx, name: string, exceptUser: string | null): Promise<boolean> {
  const found = await tx.query(`select 1 from public.profiles where lower(username) = lower($1) and id is distinct from $2`, [name, exceptUser])
  return found.rows.length > 0
}

/** What is wrong with a user name, by the database's own rule (the names the site's pages use are not free); null when nothing is. */
async function usernameProblem(tx: Tx, name: string): Promise<string | null> {
  return (await tx.query<{ problem: string | null }>(`select app.username_problem($1) as problem`, [name])).rows[0]!.problem
}

const canonicalBase64 = (text: string, bytes: number): boolean => {
  const decoded = Buffer.from(text, 'base64')
  return decoded.length === bytes && decoded.toString('base64') === text
}

export function siteRoutes(ctx: Context, router: Router): void {
  const db = ctx.db
  shareRoutes(ctx, router)
  playlistRoutes(ctx, router)
  trackRoutes(ctx, router)
  socialRoutes(ctx, router)
  analyticsRoutes(ctx, router)

  // Sign-in by user name needs the address, so anyone may ask; how often is limited per caller's address.
  router.on('POST', '/api/username/lookup', async (req) => {
    const address = clientAddress(req)
    if (ctx.attempts.exhausted('usernameLookupsPerAddress', address)) throw siteError(429, 'Too many look-ups. Wait a minute, then try again.')
    ctx.attempts.count('usernameLookupsPerAddress', address)
    const body = objectBody(await req.json())
    const name = typeof body.username === 'string' ? body.username.trim().replace(/^@/, '') : ''
    if (!USERNAME.test(name)) throw siteError(404, 'No account found with that username.')
    const found = await db.service(async (tx) =>
      (await tx.query<{ email: string }>(`select email from app.account_by_username($1)`, [name])).rows[0],
    )
    if (!found) throw siteError(404, 'No account found with that username.')
    return json(200, { email: found.email })
  })

  router.on('GET', '/api/username', async (req) => {
    const user = await siteUser(ctx, req, false)
    const name = (req.url.searchParams.get('u') ?? '').trim()
    // Whether anyone holds the name: the site's to answer, past the rows the caller may read.
    const available = await db.service(async (tx) => !(await usernameProblem(tx, name)) && !(await nameTaken(tx, name, user?.id ?? null)))
    return json(200, { available }, noStore)
  })

  router.on('POST', '/api/profile', async (req) => {
    const user = await siteUser(ctx, req, true)
    const body = objectBody(await req.json())
    const name = typeof body.username === 'string' ? body.username.trim() : ''
    const displayName = 'display_name' in body ? optionalText(body.display_name, DISPLAY_NAME_MAX, 'Display name') : undefined
    const bio = 'bio' in body ? optionalText(body.bio, BIO_MAX, 'Bio') : undefined
    // The name's rules (its form, the site's own words, once in 30 days) are the database's, for a
    // change through the site as through the REST API.
    await asCaller(ctx, user, async (tx) => {
      const changed = await refusedAs(
        tx.query(
          `update public.profiles set username = $2,
             display_name = case when $3 then $4 else display_name end,
             bio = case when $5 then $6 else bio end
           where id = $1`,
          [user.id, name, displayName !== undefined, displayName ?? null, bio !== undefined, bio ?? null],
        ),
        siteError(409, 'That username is taken.'),
        ['23505'],
      )
      if (!changed.affectedRows) throw siteError(404, 'Profile not found.')
    })
    return json(200, { success: true })
  })

  router.on('GET', '/api/profile', async (req) => {
    const user = await siteUser(ctx, req, true)
    const answer = await asCaller(ctx, user, async (tx, system) => {
      const profile = (
        await tx.query<{ username: string | null; display_name: string | null; avatar_path: string | null; created_at: Date }>(
          `select username, display_name, avatar_path, created_at from public.profiles where id = $1`,
          [user.id],
        )
      ).rows[0]
      const counts = (
        await tx.query<{ track_count: string; playlist_count: string }>(
          `select (select count(*) from public.tracks where user_id = $1) as track_count,
                  (select count(*) from public.playlists where user_id = $1) as playlist_count`,
          [user.id],
        )
      ).rows[0]!
      // Everyone's plays of the user's tracks: the site's own figure.
      const plays = await system(async (s) =>
        (await s.query<{ play_count: string }>(
          `select count(*) as play_count from public.user_play_events e join public.tracks t on t.id = e.track_id where t.user_id = $1`,
          [user.id],
        )).rows[0]!,
      )
      const stats = { ...counts, ...plays }
      return {
        profile: profile
          ? { username: profile.username, display_name: profile.display_name, avatar_path: profile.avatar_path, created_at: new Date(profile.created_at).toISOString() }
          : null,
        stats: { track_count: Number(stats.track_count), playlist_count: Number(stats.playlist_count), play_count: Number(stats.play_count) },
      }
    })
    return json(200, answer, noStore)
  })

  router.on('POST', '/api/device-link', async (req) => {
    // A computer that is not signed in yet registers its code too: that is the QR sign-in.
    const user = await siteUser(ctx, req, false)
    const body = objectBody(await req.json())
    let id: string
    try {
      id = idText(typeof body.id === 'string' ? body.id : '')
    } catch {
      throw siteError(400, 'Invalid link request id.')
    }
    const publicKey = typeof body.public_key === 'string' ? body.public_key : ''
    if (!canonicalBase64(publicKey, 32)) throw siteError(400, 'Invalid public key.')
    const deviceName = typeof body.device_name === 'string' ? body.device_name.trim() : ''
    if (deviceName === '' || deviceName.length > 64) throw siteError(400, 'Invalid device name.')
    const pollToken = randomBytes(32).toString('base64url')
    const expiresAtMs = ctx.clock.nowMs() + DEVICE_LINK_SECONDS * 1000
    await db.service(async (tx) => {
      const exists = (await tx.query(`select 1 from site.device_links where id = $1`, [id])).rows.length
      if (exists) throw siteError(409, 'This code is already registered.')
      await tx.query(
        `insert into site.device_links (id, public_key, device_name, poll_token, requested_by, expires_at_ms) values ($1, $2, $3, $4, $5, $6)`,
        [id, publicKey, deviceName, pollToken, user?.id ?? null, expiresAtMs],
      )
    })
    return json(200, { poll_token: pollToken, expires_at: new Date(expiresAtMs).toISOString() })
  })

  router.on('GET', '/api/device-link/(?<id>[^/]+)', async (req) => {
    await siteUser(ctx, req, false)
    let id: string
    try {
      id = idText(req.params.id!)
    } catch {
      throw siteError(404, 'This code expired.')
    }
    const token = req.url.searchParams.get('token') ?? ''
    return db.service(async (tx) => {
      const link = (await tx.query<DeviceLinkRow>(`select * from site.device_links where id = $1`, [id])).rows[0]
      if (!link || Number(link.expires_at_ms) < ctx.clock.nowMs()) throw siteError(404, 'This code expired.')
      if (token !== link.poll_token) throw siteError(403, 'This poll token does not belong to the code.')
      if (!link.approved_by) return json(200, { status: 'pending' }, noStore)
      // An approval is handed out once: its sign-in token and envelope are not kept after that.
      await tx.query(`delete from site.device_links where id = $1`, [id])
      const answer: Record<string, unknown> = { status: 'approved', user_id: link.approved_by }
      if (link.key_id && link.wrapped_account_key) {
        answer.key_id = link.key_id
        answer.wrapped_account_key = link.wrapped_account_key
      }
      if (link.token_hash) answer.token_hash = link.token_hash
      return json(200, answer, noStore)
    })
  })
}

interface DeviceLinkRow {
  id: string
  public_key: string
  poll_token: string
  requested_by: string | null
  expires_at_ms: string
  approved_by: string | null
  key_id: string | null
  wrapped_account_key: string | null
  token_hash: string | null
}

export interface Approval {
  request_id: string
  user_id: string
  key_id: string | null
  wrapped_account_key: string | null
  token_hash: string | null
}

/**
 * What the phone app does when its signed-in user scans a code: seals the account key for the session
 * in the code (unless it sends no key) and approves the request at the site.
 */
export async function approveDeviceLink(ctx: Context, phoneUser: SiteUser, qrText: string, accountKey: Buffer | null, keyId: string | null): Promise<Approval> {
  const qr = parseLinkQr(qrText)
  if (!qr) throw siteError(400, 'That is not a device-link code.')
  // The phone app and the sign-in it hands out are the stand-in's own (test endpoints): owner's rights.
  return ctx.db.admin(async (tx) => {
    const link = (await tx.query<DeviceLinkRow>(`select * from site.device_links where id = $1 for update`, [qr.requestId])).rows[0]
    if (!link || Number(link.expires_at_ms) < ctx.clock.nowMs()) throw siteError(404, 'This code expired.')
    if (link.approved_by) throw siteError(409, 'This code was already used.')
    if (!Buffer.from(link.public_key, 'base64').equals(qr.sessionPublicKey)) throw siteError(400, 'The code does not match its request.')
    let envelope: string | null = null
    let usedKeyId: string | null = null
    if (accountKey) {
      if (accountKey.length !== 32) throw siteError(400, 'The account key must be 32 bytes.')
      usedKeyId = keyId ?? (await tx.query<{ key_id: string }>(`select key_id from public.user_keys where user_id = $1`, [phoneUser.id])).rows[0]?.key_id ?? null
      if (!usedKeyId) throw siteError(400, 'No key id: pass key_id or give the account a key row.')
      try {
        usedKeyId = idText(usedKeyId)
      } catch {
        throw siteError(400, 'Invalid key id.')
      }
      envelope = sealDeviceLinkEnvelope({ qr, accountKey, userId: phoneUser.id, keyId: usedKeyId }).toString('base64')
    }
    const tokenHash = link.requested_by === null ? await magicLinkTokenHash(ctx, tx, phoneUser) : null
    await tx.query(`update site.device_links set approved_by = $2, key_id = $3, wrapped_account_key = $4, token_hash = $5 where id = $1`, [
      link.id,
      phoneUser.id,
      usedKeyId,
      envelope,
      tokenHash,
    ])
    return { request_id: link.id, user_id: phoneUser.id, key_id: usedKeyId, wrapped_account_key: envelope, token_hash: tokenHash }
  })
}

export { siteUser }
