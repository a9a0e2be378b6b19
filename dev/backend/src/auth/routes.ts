import { createHash, randomUUID } from 'node:crypto'
import QRCode from 'qrcode'
import { apiKeyMessages, checkApiKey, checkToken } from '../callers.js'
import type { AppleOutcome, Context } from '../context.js'
import type { Tx } from '../db/database.js'
import { bearer, empty, HttpError, json, mount, type Reply, type Request, type Route, type Router } from '../http.js'
import {
  addIdentity,
  API_VERSION_HEADERS,
  authError,
  countWrongCode,
  createUser,
  findUser,
  findUserByEmail,
  issueSession,
  lookalikeNewUser,
  newCode,
  normaliseEmail,
  pkceChallenge,
  sessionTokens,
  storeOneTimeToken,
  takeOneTimeToken,
  tokenHash,
  tooManyAttempts,
  userJson,
  type AmrEntry,
  type OneTimeToken,
  type TokenType,
  type UserRow,
} from './accounts.js'
import { clientAddress } from './attempts.js'
import { checkPassword, hashPassword } from './passwords.js'
import { checkTotp, newTotpSecret } from './totp.js'

const SIGNUP_CODE_DIGITS = 6
const RECOVERY_CODE_DIGITS = 8
const FLOW_STATE_SECONDS = 300
const MFA_CHALLENGE_SECONDS = 300
const MIN_PASSWORD = 6
const APPLE_STATE_SECONDS = 600

const ok = (value: unknown) => json(200, value, API_VERSION_HEADERS)

interface Session {
  user: UserRow
  sessionId: string
  claims: Record<string, unknown>
}

function objectBody(value: unknown): Record<string, unknown> {
  if (value === undefined) return {}
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    throw authError(400, 'validation_failed', 'Request body must be a JSON object')
  }
  return value as Record<string, unknown>
}

function requireApiKey(ctx: Context, req: Request): void {
  const check = checkApiKey(ctx, req)
  if (check !== 'ok') throw new HttpError(json(401, apiKeyMessages[check]))
}

function checkNewPassword(password: unknown): string {
  if (typeof password !== 'string' || password === '') throw authError(422, 'validation_failed', 'Password is required')
  if ([...password].length < MIN_PASSWORD) {
    throw authError(422, 'weak_password', `Password should be at least ${MIN_PASSWORD} characters.`, {
      weak_password: { reasons: ['length'] },
    })
  }
  if (password.length > 72) throw authError(422, 'validation_failed', 'Password cannot be longer than 72 characters')
  return password
}

/** The caller's session from its bearer token; the session must still exist (signed-out tokens are refused). */
async function currentSession(ctx: Context, tx: Tx, req: Request): Promise<Session> {
  const token = bearer(req)
  if (!token) throw authError(401, 'no_authorization', 'This endpoint requires a valid Bearer token')
  const checked = checkToken(ctx, token)
  if (!checked.ok || checked.caller.role !== 'authenticated') {
    const why = checked.ok ? 'missing sub claim' : checked.reason === 'expired' ? 'token is expired' : 'unable to parse or verify signature'
    throw authError(403, 'bad_jwt', `invalid JWT: ${why}`)
  }
  const exists = (await tx.query(`select 1 from auth.sessions where id = $1 and user_id = $2`, [checked.sessionId ?? null, checked.caller.userId])).rows
  if (exists.length === 0) throw authError(403, 'session_not_found', 'Session from session_id claim in JWT does not exist')
  const user = await findUser(tx, checked.caller.userId)
  if (!user) throw authError(403, 'user_not_found', 'User from sub claim in JWT does not exist')
  return { user, sessionId: checked.sessionId!, claims: checked.caller.claims }
}

/** Where the program's own sign-in callback comes back: Apple sign-in and mailed links that open it. */
export const PROGRAM_CALLBACK = 'velmor://auth/callback'

/**
 * A mailed link or a provider sign-in sends its tokens to the redirect address, so only the site and
 * the program's own callback may be one; anything else (another port, another deep link) gets the site.
 */
export function allowedRedirect(ctx: Context, target: unknown): string {
  if (typeof target !== 'string' || target === '') return ctx.siteOrigin
  if (target === PROGRAM_CALLBACK) return target
  let url: URL
  try {
    url = new URL(target)
  } catch {
    return ctx.siteOrigin
  }
  const onSite = url.origin === new URL(ctx.siteOrigin).origin && url.username === '' && url.password === ''
  return onSite ? url.href : ctx.siteOrigin
}

function withQuery(target: string, params: Record<string, string>): string {
  const query = new URLSearchParams(params).toString()
  return target + (target.includes('?') ? '&' : '?') + query
}

function withFragment(target: string, params: Record<string, string>): string {
  return target.split('#')[0] + '#' + new URLSearchParams(params).toString()
}

function redirect(location: string): Reply {
  return { status: 303, headers: { Location: location }, body: null }
}

async function sendCode(ctx: Context, tx: Tx, user: UserRow, type: TokenType, redirectTo: string | null, pkce: { challenge: string; method: string } | null): Promise<void> {
  const digits = type === 'recovery' ? RECOVERY_CODE_DIGITS : SIGNUP_CODE_DIGITS
  const code = newCode(digits)
  const hash = await storeOneTimeToken(ctx, tx, user, type, code, pkce, redirectTo)
  const mailType = type === 'confirmation' ? 'signup' : type
  const link = `${ctx.backendOrigin}/auth/v1/verify?${new URLSearchParams({
    token: hash,
    type: mailType,
    redirect_to: redirectTo ?? ctx.siteOrigin,
  })}`
  const column = type === 'recovery' ? 'recovery_sent_at' : 'confirmation_sent_at'
  await tx.query(`update auth.users set ${column} = now() where id = $1`, [user.id])
  ctx.mailbox.send(user.email, mailType, code, link, new Date(ctx.clock.nowMs()))
}

/** A one-time sign-in token for the user, as the site's device-link approval hands it out. */
export async function magicLinkTokenHash(ctx: Context, tx: Tx, user: Pick<UserRow, 'id' | 'email'>): Promise<string> {
  return storeOneTimeToken(ctx, tx, user, 'magiclink', newCode(SIGNUP_CODE_DIGITS), null, null)
}

const VERIFY_TYPES: Record<string, TokenType[]> = {
  signup: ['confirmation'],
  email: ['confirmation', 'magiclink'],
  magiclink: ['magiclink'],
  recovery: ['recovery'],
}

interface Verified {
  found: OneTimeToken
  user: UserRow
  amr: AmrEntry[]
}

/**
 * Checks a typed code or a link's token and, when it holds, answers what `then` makes of it in the same
 * transaction. A wrong one is counted against the client's address and against the codes pending for
 * the typed address, in a transaction that is kept, so the count stands although the request fails.
 */
async function withVerifiedToken(
  ctx: Context,
  body: Record<string, unknown>,
  address: string,
  then: (tx: Tx, verified: Verified) => Promise<Reply>,
): Promise<Reply> {
  const type = typeof body.type === 'string' ? body.type : ''
  const types = VERIFY_TYPES[type]
  if (!types) throw authError(400, 'validation_failed', 'Verify requires a verification type')
  let hash: string
  let email: string | null = null
  if (typeof body.token_hash === 'string' && body.token_hash !== '') hash = body.token_hash
  else {
    email = normaliseEmail(body.email)
    if (!email || typeof body.token !== 'string') throw authError(400, 'validation_failed', 'Verify requires either a token or a token hash')
    hash = tokenHash(email, body.token.trim())
  }
  const reply = await ctx.db.admin(async (tx) => {
    if (ctx.attempts.exhausted('emailCodeFailuresPerAddress', address)) throw tooManyAttempts()
    const found = await takeOneTimeToken(ctx, tx, hash, types)
    if (!found) {
      ctx.attempts.count('emailCodeFailuresPerAddress', address)
      if (email) await countWrongCode(tx, email, types, ctx.attempts.limits.emailCodeFailuresPerCode)
      return null
    }
    const user = (await findUser(tx, found.user_id))!
    if (!user.email_confirmed_at) await tx.query(`update auth.users set email_confirmed_at = now() where id = $1`, [user.id])
    const method = found.token_type === 'recovery' ? 'recovery' : 'otp'
    return then(tx, { found, user, amr: [{ method, timestamp: ctx.clock.nowSeconds() }] })
  })
  if (reply) return reply
  throw authError(403, 'otp_expired', 'Token has expired or is invalid')
}

const api = (path: string) => `/auth/v1${path}`

async function health(): Promise<Reply> {
  return ok({ version: 'standin', name: 'auth', description: 'Local stand-in' })
}

async function signUp(ctx: Context, req: Request): Promise<Reply> {
  requireApiKey(ctx, req)
  const body = objectBody(await req.json())
  const email = normaliseEmail(body.email)
  if (!email) throw authError(400, 'validation_failed', 'Unable to validate email address: invalid format')
  const password = checkNewPassword(body.password)
  const metadata = typeof body.data === 'object' && body.data !== null && !Array.isArray(body.data) ? (body.data as Record<string, unknown>) : {}
  const pkce = pkceChallenge(body)
  const redirectTo = allowedRedirect(ctx, req.url.searchParams.get('redirect_to'))
  const passwordHash = await hashPassword(password)
  return ctx.db.admin(async (tx) => {
    let user = await findUserByEmail(tx, email)
    // A confirmed address answers as a new one would, and nothing is mailed, so sign-up tells nobody who has an account.
    if (user?.email_confirmed_at) return ok(await lookalikeNewUser(tx, user, passwordHash, metadata))
    if (user) {
      // Signing up again before confirming keeps the account and takes the newest password.
      await tx.query(`update auth.users set encrypted_password = $2, raw_user_meta_data = $3, updated_at = now() where id = $1`, [
        user.id,
        passwordHash,
        JSON.stringify(metadata),
      ])
    } else {
      user = await createUser(tx, email, passwordHash, 'email', metadata, false)
    }
    await sendCode(ctx, tx, user, 'confirmation', redirectTo, pkce)
    return ok(await userJson(tx, (await findUser(tx, user.id))!))
  })
}

async function issueToken(ctx: Context, req: Request): Promise<Reply> {
  requireApiKey(ctx, req)
  const grant = req.url.searchParams.get('grant_type')
  const body = objectBody(await req.json())
  if (grant === 'password') {
    const email = normaliseEmail(body.email)
    const password = typeof body.password === 'string' ? body.password : ''
    if (!email || password === '') throw authError(400, 'validation_failed', 'missing email or phone')
    const address = clientAddress(req)
    return ctx.db.admin(async (tx) => {
      // Checked in the transaction, one request after another, so a burst of guesses cannot slip past
      // the count; and before the password is looked at, for known and unknown addresses alike.
      if (ctx.attempts.exhausted('signInFailuresPerAccount', email) || ctx.attempts.exhausted('signInFailuresPerAddress', address)) {
        throw authError(429, 'over_request_rate_limit', 'Too many sign-in attempts. Wait a few minutes, then try again.')
      }
      const user = await findUserByEmail(tx, email)
      // An unknown address is checked against a stand-in hash, so it costs what a known one does.
      if (!(await checkPassword(password, user?.encrypted_password)) || !user) {
        ctx.attempts.count('signInFailuresPerAccount', email)
        ctx.attempts.count('signInFailuresPerAddress', address)
        throw authError(400, 'invalid_credentials', 'Invalid login credentials')
      }
      ctx.attempts.forget('signInFailuresPerAccount', email)
      if (!user.email_confirmed_at) throw authError(400, 'email_not_confirmed', 'Email not confirmed')
      return ok(await issueSession(ctx, tx, user.id, [{ method: 'password', timestamp: ctx.clock.nowSeconds() }], 'aal1'))
    })
  }
  if (grant === 'refresh_token') {
    const token = typeof body.refresh_token === 'string' ? body.refresh_token : ''
    if (token === '') throw authError(400, 'validation_failed', 'Refresh token is required')
    return ctx.db.admin(async (tx) => {
      const found = (await tx.query<{ session_id: string; revoked: boolean }>(`select session_id, revoked from auth.refresh_tokens where token = $1`, [token])).rows[0]
      if (!found) throw authError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found')
      if (found.revoked) throw authError(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used')
      return ok(await sessionTokens(ctx, tx, found.session_id))
    })
  }
  if (grant === 'pkce') {
    const code = typeof body.auth_code === 'string' ? body.auth_code : ''
    const verifier = typeof body.code_verifier === 'string' ? body.code_verifier : ''
    if (code === '' || verifier === '') throw authError(400, 'validation_failed', 'invalid request: both auth code and code verifier should be non-empty')
    return ctx.db.admin(async (tx) => {
      const flow = (
        await tx.query<{ id: string; code_challenge: string; code_challenge_method: string; user_id: string; authentication_method: string; created_at_ms: string }>(
          `delete from auth.flow_state where auth_code = $1 returning *`,
          [code],
        )
      ).rows[0]
      if (!flow) throw authError(404, 'flow_state_not_found', 'invalid flow state, no valid flow state found')
      if (ctx.clock.nowMs() - Number(flow.created_at_ms) > FLOW_STATE_SECONDS * 1000) {
        throw authError(422, 'flow_state_expired', 'invalid flow state, flow state has expired')
      }
      const computed = flow.code_challenge_method === 's256' ? createHash('sha256').update(verifier).digest('base64url') : verifier
      if (computed !== flow.code_challenge) throw authError(403, 'bad_code_verifier', 'code challenge does not match previously saved code verifier')
      return ok(await issueSession(ctx, tx, flow.user_id, [{ method: flow.authentication_method, timestamp: ctx.clock.nowSeconds() }], 'aal1'))
    })
  }
  throw authError(400, 'unsupported_grant_type', 'unsupported_grant_type')
}

async function verifyPosted(ctx: Context, req: Request): Promise<Reply> {
  requireApiKey(ctx, req)
  const body = objectBody(await req.json())
  return withVerifiedToken(ctx, body, clientAddress(req), async (tx, { user, amr }) => ok(await issueSession(ctx, tx, user.id, amr, 'aal1')))
}

// The link in a mail: verifies like the code and sends the browser back to the page that asked for it.
async function verifyLink(ctx: Context, req: Request): Promise<Reply> {
  const params = req.url.searchParams
  const fallback = allowedRedirect(ctx, params.get('redirect_to'))
  const body = { token_hash: params.get('token') ?? '', type: params.get('type') ?? '' }
  try {
    return await withVerifiedToken(ctx, body, clientAddress(req), async (tx, { found, user, amr }) => {
      const target = allowedRedirect(ctx, found.redirect_to ?? params.get('redirect_to'))
      const type = params.get('type') ?? ''
      if (found.code_challenge && found.code_challenge_method) {
        const code = randomUUID()
        await tx.query(
          `insert into auth.flow_state (auth_code, code_challenge, code_challenge_method, user_id, authentication_method, created_at_ms)
           values ($1, $2, $3, $4, $5, $6)`,
          [code, found.code_challenge, found.code_challenge_method, user.id, amr[0]!.method, ctx.clock.nowMs()],
        )
        return redirect(withQuery(target, { code }))
      }
      const session = await issueSession(ctx, tx, user.id, amr, 'aal1')
      return redirect(
        withFragment(target, {
          access_token: String(session.access_token),
          expires_at: String(session.expires_at),
          expires_in: String(session.expires_in),
          refresh_token: String(session.refresh_token),
          token_type: 'bearer',
          type,
        }),
      )
    })
  } catch (err) {
    if (!(err instanceof HttpError)) throw err
    return redirect(
      withQuery(fallback, { error: 'access_denied', error_code: 'otp_expired', error_description: 'Email link is invalid or has expired' }),
    )
  }
}

async function resend(ctx: Context, req: Request): Promise<Reply> {
  requireApiKey(ctx, req)
  const body = objectBody(await req.json())
  const email = normaliseEmail(body.email)
  if (!email) throw authError(400, 'validation_failed', 'Unable to validate email address: invalid format')
  if (body.type !== 'signup') throw authError(400, 'validation_failed', 'Missing one of these types: signup, email_change, sms, phone_change')
  const pkce = pkceChallenge(body)
  const redirectTo = allowedRedirect(ctx, req.url.searchParams.get('redirect_to'))
  return ctx.db.admin(async (tx) => {
    const user = await findUserByEmail(tx, email)
    // Unknown and confirmed addresses answer the same, so the answer tells nobody who has an account.
    if (user && !user.email_confirmed_at) await sendCode(ctx, tx, user, 'confirmation', redirectTo, pkce)
    return ok({})
  })
}

async function recover(ctx: Context, req: Request): Promise<Reply> {
  requireApiKey(ctx, req)
  const body = objectBody(await req.json())
  const email = normaliseEmail(body.email)
  if (!email) throw authError(400, 'validation_failed', 'Unable to validate email address: invalid format')
  const pkce = pkceChallenge(body)
  const redirectTo = allowedRedirect(ctx, req.url.searchParams.get('redirect_to'))
  return ctx.db.admin(async (tx) => {
    const user = await findUserByEmail(tx, email)
    if (user) await sendCode(ctx, tx, user, 'recovery', redirectTo, pkce)
    return ok({})
  })
}

async function readUser(ctx: Context, req: Request): Promise<Reply> {
  requireApiKey(ctx, req)
  return ctx.db.admin(async (tx) => {
    const { user } = await currentSession(ctx, tx, req)
    return ok(await userJson(tx, user))
  })
}

async function updateUser(ctx: Context, req: Request): Promise<Reply> {
  requireApiKey(ctx, req)
  const body = objectBody(await req.json())
  return ctx.db.admin(async (tx) => {
    const { user } = await currentSession(ctx, tx, req)
    if (body.email !== undefined && normaliseEmail(body.email) !== user.email) {
      throw authError(422, 'validation_failed', 'Changing the email address is not available on this server')
    }
    if (body.password !== undefined) {
      const password = checkNewPassword(body.password)
      if (await checkPassword(password, user.encrypted_password)) {
        throw authError(422, 'same_password', 'New password should be different from the old password.')
      }
      await tx.query(`update auth.users set encrypted_password = $2, updated_at = now() where id = $1`, [user.id, await hashPassword(password)])
    }
    if (body.data !== undefined) {
      if (typeof body.data !== 'object' || body.data === null || Array.isArray(body.data)) throw authError(400, 'validation_failed', 'data must be an object')
      await tx.query(`update auth.users set raw_user_meta_data = raw_user_meta_data || $2::jsonb, updated_at = now() where id = $1`, [
        user.id,
        JSON.stringify(body.data),
      ])
    }
    return ok(await userJson(tx, (await findUser(tx, user.id))!))
  })
}

async function logOut(ctx: Context, req: Request): Promise<Reply> {
  requireApiKey(ctx, req)
  const scope = req.url.searchParams.get('scope') ?? 'global'
  if (!['global', 'local', 'others'].includes(scope)) throw authError(400, 'validation_failed', 'Unsupported logout scope')
  return ctx.db.admin(async (tx) => {
    const { user, sessionId } = await currentSession(ctx, tx, req)
    if (scope === 'local') await tx.query(`delete from auth.sessions where id = $1`, [sessionId])
    else if (scope === 'others') await tx.query(`delete from auth.sessions where user_id = $1 and id <> $2`, [user.id, sessionId])
    else await tx.query(`delete from auth.sessions where user_id = $1`, [user.id])
    return empty(204, API_VERSION_HEADERS)
  })
}

// Second factors --------------------------------------------------------------------------------

async function enrollFactor(ctx: Context, req: Request): Promise<Reply> {
  requireApiKey(ctx, req)
  const body = objectBody(await req.json())
  if (body.factor_type !== 'totp') throw authError(422, 'mfa_factor_type_not_enabled', `MFA enroll is disabled for ${String(body.factor_type)}`)
  const friendlyName = typeof body.friendly_name === 'string' && body.friendly_name !== '' ? body.friendly_name : null
  return ctx.db.admin(async (tx) => {
    const { user, claims } = await currentSession(ctx, tx, req)
    const verified = (await tx.query<{ friendly_name: string | null }>(`select friendly_name from auth.mfa_factors where user_id = $1 and status = 'verified'`, [user.id])).rows
    if (verified.length > 0 && claims.aal !== 'aal2') throw authError(403, 'insufficient_aal', 'AAL2 required to enroll a new factor')
    if (friendlyName && verified.some((f) => f.friendly_name === friendlyName)) {
      throw authError(422, 'mfa_factor_name_conflict', `A factor with the friendly name "${friendlyName}" for this user already exists`)
    }
    await tx.query(`delete from auth.mfa_factors where user_id = $1 and status = 'unverified' and friendly_name is not distinct from $2`, [user.id, friendlyName])
    const secret = newTotpSecret()
    const issuer = typeof body.issuer === 'string' && body.issuer !== '' ? body.issuer : new URL(ctx.siteOrigin).host
    const factor = (
      await tx.query<{ id: string }>(
        `insert into auth.mfa_factors (user_id, friendly_name, factor_type, status, secret) values ($1, $2, 'totp', 'unverified', $3) returning id`,
        [user.id, friendlyName, secret],
      )
    ).rows[0]!
    const uri = `otpauth://totp/${encodeURIComponent(issuer)}:${encodeURIComponent(user.email)}?secret=${secret}&issuer=${encodeURIComponent(issuer)}`
    const svg = await QRCode.toString(uri, { type: 'svg', errorCorrectionLevel: 'M' })
    return ok({ id: factor.id, type: 'totp', friendly_name: friendlyName ?? undefined, totp: { qr_code: svg, secret, uri } })
  })
}

async function challengeFactor(ctx: Context, req: Request): Promise<Reply> {
  requireApiKey(ctx, req)
  await req.json()
  return ctx.db.admin(async (tx) => {
    const { user } = await currentSession(ctx, tx, req)
    const factor = await findFactor(tx, user.id, req.params.id!)
    const now = ctx.clock.nowMs()
    // Challenges are free to ask for, so the ones past their time go rather than pile up.
    await tx.query(`delete from auth.mfa_challenges where factor_id = $1 and created_at_ms < $2`, [factor.id, now - MFA_CHALLENGE_SECONDS * 1000])
    const challenge = (
      await tx.query<{ id: string }>(`insert into auth.mfa_challenges (factor_id, created_at_ms) values ($1, $2) returning id`, [factor.id, now])
    ).rows[0]!
    return ok({ id: challenge.id, type: factor.factor_type, expires_at: Math.floor(now / 1000) + MFA_CHALLENGE_SECONDS })
  })
}

async function verifyFactor(ctx: Context, req: Request): Promise<Reply> {
  requireApiKey(ctx, req)
  const body = objectBody(await req.json())
  const address = clientAddress(req)
  // A wrong code is answered after its transaction is kept, so that the counts stand.
  const reply = await ctx.db.admin(async (tx): Promise<Reply | null> => {
    const { user, sessionId } = await currentSession(ctx, tx, req)
    const factor = await findFactor(tx, user.id, req.params.id!)
    // Each challenge takes a few guesses, but challenges are free: the factor and the address are limited too.
    if (ctx.attempts.exhausted('totpFailuresPerFactor', factor.id) || ctx.attempts.exhausted('totpFailuresPerAddress', address)) throw tooManyAttempts()
    const challengeId = typeof body.challenge_id === 'string' ? body.challenge_id : ''
    const challenge = isUuid(challengeId)
      ? (await tx.query<{ id: string; created_at_ms: string; verified: boolean; failed_attempts: number }>(`select * from auth.mfa_challenges where id = $1 and factor_id = $2`, [challengeId, factor.id])).rows[0]
      : undefined
    if (!challenge || challenge.verified) throw authError(422, 'mfa_challenge_expired', 'MFA challenge not found or already used')
    if (ctx.clock.nowMs() - Number(challenge.created_at_ms) > MFA_CHALLENGE_SECONDS * 1000) {
      await tx.query(`delete from auth.mfa_challenges where id = $1`, [challenge.id])
      throw authError(422, 'mfa_challenge_expired', `MFA challenge ${challenge.id} has expired, verify against another challenge or create a new challenge.`)
    }
    const code = typeof body.code === 'string' ? body.code.trim() : ''
    if (!checkTotp(factor.secret, code, ctx.clock.nowSeconds())) {
      ctx.attempts.count('totpFailuresPerFactor', factor.id)
      ctx.attempts.count('totpFailuresPerAddress', address)
      if (challenge.failed_attempts + 1 >= ctx.attempts.limits.totpFailuresPerChallenge) {
        await tx.query(`delete from auth.mfa_challenges where id = $1`, [challenge.id])
      } else {
        await tx.query(`update auth.mfa_challenges set failed_attempts = failed_attempts + 1 where id = $1`, [challenge.id])
      }
      return null
    }
    ctx.attempts.forget('totpFailuresPerFactor', factor.id)
    await tx.query(`update auth.mfa_challenges set verified = true where id = $1`, [challenge.id])
    await tx.query(`update auth.mfa_factors set status = 'verified', updated_at = now() where id = $1`, [factor.id])
    await tx.query(
      `update auth.sessions set aal = 'aal2', amr = jsonb_build_array(jsonb_build_object('method', 'totp', 'timestamp', $2::bigint)) ||
         (select coalesce(jsonb_agg(e), '[]') from jsonb_array_elements(amr) e where e->>'method' <> 'totp'), updated_at = now()
       where id = $1`,
      [sessionId, ctx.clock.nowSeconds()],
    )
    return ok(await sessionTokens(ctx, tx, sessionId))
  })
  if (reply) return reply
  throw authError(422, 'mfa_verification_failed', 'Invalid TOTP code entered')
}

async function unenrollFactor(ctx: Context, req: Request): Promise<Reply> {
  requireApiKey(ctx, req)
  return ctx.db.admin(async (tx) => {
    const { user, claims } = await currentSession(ctx, tx, req)
    const factor = await findFactor(tx, user.id, req.params.id!)
    if (factor.status === 'verified' && claims.aal !== 'aal2') throw authError(403, 'insufficient_aal', 'AAL2 required to unenroll verified factor')
    await tx.query(`delete from auth.mfa_factors where id = $1`, [factor.id])
    return ok({ id: factor.id })
  })
}

// Apple sign-in --------------------------------------------------------------------------------

interface AppleState {
  redirectTo: string
  pkce: { challenge: string; method: string } | null
  createdMs: number
}

// The sign-ins under way, for each running stand-in.
const appleStatesOf = new WeakMap<Context, Map<string, AppleState>>()

function appleStates(ctx: Context): Map<string, AppleState> {
  let states = appleStatesOf.get(ctx)
  if (!states) appleStatesOf.set(ctx, (states = new Map()))
  return states
}

// The stand-in's Apple vouches for any address typed into its form, so it exists for tests only.
const appleOff = () => authError(400, 'validation_failed', 'Unsupported provider: provider is not enabled')

async function authorize(ctx: Context, req: Request): Promise<Reply> {
  const params = req.url.searchParams
  if (params.get('provider') !== 'apple' || !ctx.testEndpoints) throw appleOff()
  const pkce = pkceChallenge({ code_challenge: params.get('code_challenge') ?? undefined, code_challenge_method: params.get('code_challenge_method') ?? undefined })
  const state = randomUUID()
  appleStates(ctx).set(state, { redirectTo: allowedRedirect(ctx, params.get('redirect_to')), pkce, createdMs: ctx.clock.nowMs() })
  const queued = ctx.testEndpoints ? ctx.appleOutcomes.shift() : undefined
  if (queued) return finishApple(ctx, state, queued)
  return { status: 200, headers: { 'Content-Type': 'text/html; charset=utf-8' }, body: applePage(ctx, state) }
}

async function appleCallback(ctx: Context, req: Request): Promise<Reply> {
  if (!ctx.testEndpoints) throw appleOff()
  const params = req.url.searchParams
  return finishApple(ctx, params.get('state') ?? '', { email: params.get('email') ?? undefined })
}

async function finishApple(ctx: Context, state: string, outcome: AppleOutcome): Promise<Reply> {
  const states = appleStates(ctx)
  const pending = states.get(state)
  states.delete(state)
  if (!pending || ctx.clock.nowMs() - pending.createdMs > APPLE_STATE_SECONDS * 1000) {
    throw authError(400, 'bad_oauth_state', 'OAuth state has expired')
  }
  if (outcome.error) {
    return redirect(withQuery(pending.redirectTo, { error: outcome.error, error_description: outcome.error_description ?? '' }))
  }
  const email = normaliseEmail(outcome.email)
  if (!email) return redirect(withQuery(pending.redirectTo, { error: 'invalid_request', error_description: 'Unable to validate email address: invalid format' }))
  return ctx.db.admin(async (tx) => {
    let user = await findUserByEmail(tx, email)
    if (!user) user = await createUser(tx, email, null, 'apple', {}, true)
    else {
      // Apple vouches for the address, so it joins the existing account.
      await addIdentity(tx, user, 'apple')
      if (!user.email_confirmed_at) await tx.query(`update auth.users set email_confirmed_at = now() where id = $1`, [user.id])
    }
    const amr = [{ method: 'oauth', timestamp: ctx.clock.nowSeconds() }]
    if (pending.pkce) {
      const code = randomUUID()
      await tx.query(
        `insert into auth.flow_state (auth_code, code_challenge, code_challenge_method, user_id, authentication_method, created_at_ms)
         values ($1, $2, $3, $4, 'oauth', $5)`,
        [code, pending.pkce.challenge, pending.pkce.method, user.id, ctx.clock.nowMs()],
      )
      return redirect(withQuery(pending.redirectTo, { code }))
    }
    const session = await issueSession(ctx, tx, user.id, amr, 'aal1')
    return redirect(
      withFragment(pending.redirectTo, {
        access_token: String(session.access_token),
        expires_at: String(session.expires_at),
        expires_in: String(session.expires_in),
        refresh_token: String(session.refresh_token),
        token_type: 'bearer',
      }),
    )
  })
}

function applePage(ctx: Context, state: string): string {
  return `<!doctype html><meta charset="utf-8"><title>Sign in with Apple (local)</title>
<body style="font-family: system-ui; max-width: 28rem; margin: 4rem auto">
<h1>Sign in with Apple</h1>
<p>This is the local stand-in. Type the address the Apple account would share.</p>
<form method="get" action="${ctx.backendOrigin}/auth/v1/callback">
<input type="hidden" name="state" value="${state}">
<input type="email" name="email" required autofocus placeholder="you@example.com">
<button type="submit">Continue</button>
</form></body>`
}

// The routes of the auth API, registered in this order by `authRoutes`.
const authRouteTable: Route<Context>[] = [
  ['GET', api('/health'), health],
  ['POST', api('/signup'), signUp],
  ['POST', api('/token'), issueToken],
  ['POST', api('/verify'), verifyPosted],
  ['GET', api('/verify'), verifyLink],
  ['POST', api('/resend'), resend],
  ['POST', api('/recover'), recover],
  ['GET', api('/user'), readUser],
  ['PUT', api('/user'), updateUser],
  ['POST', api('/logout'), logOut],
  ['POST', api('/factors'), enrollFactor],
  ['POST', api('/factors/(?<id>[^/]+)/challenge'), challengeFactor],
  ['POST', api('/factors/(?<id>[^/]+)/verify'), verifyFactor],
  ['DELETE', api('/factors/(?<id>[^/]+)'), unenrollFactor],
  ['GET', api('/authorize'), authorize],
  ['GET', api('/callback'), appleCallback],
]

export function authRoutes(ctx: Context, router: Router): void {
  mount(router, ctx, authRouteTable)
}

function isUuid(text: string): boolean {
  return /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(text)
}

async function findFactor(tx: Tx, userId: string, id: string) {
  const factor = isUuid(id)
    ? (await tx.query<{ id: string; factor_type: string; status: string; secret: string }>(`select * from auth.mfa_factors where id = $1 and user_id = $2`, [id, userId])).rows[0]
    : undefined
  if (!factor) throw authError(404, 'mfa_factor_not_found', 'Factor not found')
  return factor
}
