import { createHash, randomBytes, randomInt } from 'node:crypto'
import type { Context } from '../context.js'
import type { Tx } from '../db/database.js'
import { HttpError, json } from '../http.js'
import { signJwt } from './jwt.js'

export const ACCESS_TOKEN_SECONDS = 3600
export const ONE_TIME_TOKEN_SECONDS = 3600
export const API_VERSION_HEADERS = { 'X-Supabase-Api-Version': '2024-01-01' }

export function authError(status: number, code: string, message: string, extra: Record<string, unknown> = {}): HttpError {
  return new HttpError(json(status, { code, message, ...extra }, API_VERSION_HEADERS))
}

export interface UserRow {
  id: string
  email: string
  encrypted_password: string | null
  email_confirmed_at: Date | null
  confirmation_sent_at: Date | null
  recovery_sent_at: Date | null
  last_sign_in_at: Date | null
  raw_app_meta_data: Record<string, unknown>
  raw_user_meta_data: Record<string, unknown>
  created_at: Date
  updated_at: Date
}

export interface AmrEntry {
  method: string
  timestamp: number
}

const iso = (d: Date | null | undefined) => (d ? new Date(d).toISOString() : undefined)

export function normaliseEmail(email: unknown): string | null {
  if (typeof email !== 'string') return null
  const trimmed = email.trim().toLowerCase()
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(trimmed) && trimmed.length <= 254 ? trimmed : null
}

export async function findUserByEmail(tx: Tx, email: string): Promise<UserRow | undefined> {
  return (await tx.query<UserRow>(`select * from auth.users where email = $1`, [email])).rows[0]
}

export async function findUser(tx: Tx, id: string): Promise<UserRow | undefined> {
  return (await tx.query<UserRow>(`select * from auth.users where id = $1`, [id])).rows[0]
}

/** The user as the auth API answers it; fields without a value are left out, as the real service does. */
export async function userJson(tx: Tx, user: UserRow): Promise<Record<string, unknown>> {
  const identities = await tx.query<{
    id: string
    provider: string
    provider_id: string
    identity_data: Record<string, unknown>
    last_sign_in_at: Date | null
    created_at: Date
    updated_at: Date
  }>(`select * from auth.identities where user_id = $1 order by created_at`, [user.id])
  const factors = await tx.query<{
    id: string
    friendly_name: string | null
    factor_type: string
    status: string
    created_at: Date
    updated_at: Date
  }>(`select * from auth.mfa_factors where user_id = $1 order by created_at`, [user.id])
  const out: Record<string, unknown> = {
    id: user.id,
    aud: 'authenticated',
    role: 'authenticated',
    email: user.email,
    email_confirmed_at: iso(user.email_confirmed_at),
    phone: '',
    confirmation_sent_at: iso(user.confirmation_sent_at),
    confirmed_at: iso(user.email_confirmed_at),
    recovery_sent_at: iso(user.recovery_sent_at),
    last_sign_in_at: iso(user.last_sign_in_at),
    app_metadata: user.raw_app_meta_data,
    user_metadata: user.raw_user_meta_data,
    identities: identities.rows.map((i) => ({
      identity_id: i.id,
      id: i.provider_id,
      user_id: user.id,
      identity_data: i.identity_data,
      provider: i.provider,
      last_sign_in_at: iso(i.last_sign_in_at),
      created_at: iso(i.created_at),
      updated_at: iso(i.updated_at),
      email: user.email,
    })),
    created_at: iso(user.created_at),
    updated_at: iso(user.updated_at),
    is_anonymous: false,
  }
  if (factors.rows.length > 0) {
    out.factors = factors.rows.map((f) => ({
      id: f.id,
      friendly_name: f.friendly_name ?? undefined,
      factor_type: f.factor_type,
      status: f.status,
      created_at: iso(f.created_at),
      updated_at: iso(f.updated_at),
    }))
  }
  for (const k of Object.keys(out)) if (out[k] === undefined) delete out[k]
  return out
}

export async function createUser(
  tx: Tx,
  email: string,
  passwordHash: string | null,
  provider: 'email' | 'apple',
  metadata: Record<string, unknown>,
  confirmed: boolean,
): Promise<UserRow> {
  const user = (
    await tx.query<UserRow>(
      `insert into auth.users (email, encrypted_password, raw_app_meta_data, raw_user_meta_data, email_confirmed_at)
       values ($1, $2, $3, $4, case when $5 then now() end) returning *`,
      [email, passwordHash, JSON.stringify({ provider, providers: [provider] }), JSON.stringify(metadata), confirmed],
    )
  ).rows[0]!
  await addIdentity(tx, user, provider)
  return user
}

/**
 * What sign-up answers for an address whose account is confirmed: exactly what a new account would
 * get. The new account is made and then undone in the same transaction, so the answer cannot tell
 * the two apart, and the existing account, its password and the mailbox stay as they were.
 */
export async function lookalikeNewUser(tx: Tx, existing: UserRow, passwordHash: string, metadata: Record<string, unknown>): Promise<Record<string, unknown>> {
  await tx.query('savepoint lookalike')
  try {
    await tx.query(`update auth.users set email = id::text || '@lookalike.invalid' where id = $1`, [existing.id])
    const made = await createUser(tx, existing.email, passwordHash, 'email', metadata, false)
    await tx.query(`update auth.users set confirmation_sent_at = now() where id = $1`, [made.id])
    return await userJson(tx, (await findUser(tx, made.id))!)
  } finally {
    await tx.query('rollback to savepoint lookalike')
  }
}

export async function addIdentity(tx: Tx, user: UserRow, provider: 'email' | 'apple'): Promise<void> {
  const providerId = provider === 'email' ? user.id : createHash('sha256').update(`apple:${user.email}`).digest('hex').slice(0, 32)
  await tx.query(
    `insert into auth.identities (user_id, provider, provider_id, identity_data)
     values ($1, $2, $3, $4) on conflict (provider, provider_id) do nothing`,
    [user.id, provider, providerId, JSON.stringify({ email: user.email, email_verified: provider === 'apple', phone_verified: false, sub: providerId })],
  )
  await tx.query(
    `update auth.users set raw_app_meta_data = jsonb_set(raw_app_meta_data, '{providers}',
       (select coalesce(jsonb_agg(distinct p), '[]') from (select jsonb_array_elements_text(coalesce(raw_app_meta_data->'providers', '[]')) as p
        union select $2) x))
     where id = $1`,
    [user.id, provider],
  )
}

/** Starts a session and answers it as the token endpoint does. */
export async function issueSession(ctx: Context, tx: Tx, userId: string, amr: AmrEntry[], aal: 'aal1' | 'aal2'): Promise<Record<string, unknown>> {
  const session = (
    await tx.query<{ id: string }>(`insert into auth.sessions (user_id, aal, amr) values ($1, $2, $3) returning id`, [
      userId,
      aal,
      JSON.stringify(amr),
    ])
  ).rows[0]!
  await tx.query(`update auth.users set last_sign_in_at = now() where id = $1`, [userId])
  return sessionTokens(ctx, tx, session.id)
}

/** New tokens for an existing session: after a refresh or a step up to a second factor. */
export async function sessionTokens(ctx: Context, tx: Tx, sessionId: string): Promise<Record<string, unknown>> {
  const session = (
    await tx.query<{ id: string; user_id: string; aal: string; amr: AmrEntry[] }>(`select * from auth.sessions where id = $1`, [sessionId])
  ).rows[0]!
  const user = (await findUser(tx, session.user_id))!
  const refreshToken = randomBytes(18).toString('base64url')
  await tx.query(`update auth.refresh_tokens set revoked = true where session_id = $1`, [sessionId])
  await tx.query(`insert into auth.refresh_tokens (token, session_id) values ($1, $2)`, [refreshToken, sessionId])
  const now = ctx.clock.nowSeconds()
  const expiresAt = now + ACCESS_TOKEN_SECONDS
  const accessToken = signJwt(
    {
      aud: 'authenticated',
      exp: expiresAt,
      iat: now,
      iss: `${ctx.backendOrigin}/auth/v1`,
      sub: user.id,
      email: user.email,
      phone: '',
      app_metadata: user.raw_app_meta_data,
      user_metadata: user.raw_user_meta_data,
      role: 'authenticated',
      aal: session.aal,
      amr: session.amr,
      session_id: session.id,
      is_anonymous: false,
    },
    ctx.jwtSecret,
  )
  return {
    access_token: accessToken,
    token_type: 'bearer',
    expires_in: ACCESS_TOKEN_SECONDS,
    expires_at: expiresAt,
    refresh_token: refreshToken,
    user: await userJson(tx, user),
  }
}

export function newCode(digits: number): string {
  return randomInt(0, 10 ** digits).toString().padStart(digits, '0')
}

/** The stored form of a one-time code: links carry it, typed codes are hashed to it with the address. */
export function tokenHash(email: string, code: string): string {
  return createHash('sha224').update(email + code).digest('hex')
}

export type TokenType = 'confirmation' | 'recovery' | 'magiclink'

export async function storeOneTimeToken(
  ctx: Context,
  tx: Tx,
  user: Pick<UserRow, 'id' | 'email'>,
  type: TokenType,
  code: string,
  pkce: { challenge: string; method: string } | null,
  redirectTo: string | null,
): Promise<string> {
  const hash = tokenHash(user.email, code)
  await tx.query(
    `insert into auth.one_time_tokens (user_id, token_type, token_hash, code_challenge, code_challenge_method, redirect_to, created_at_ms)
     values ($1, $2, $3, $4, $5, $6, $7)
     on conflict (user_id, token_type) do update set token_hash = excluded.token_hash, code_challenge = excluded.code_challenge,
       code_challenge_method = excluded.code_challenge_method, redirect_to = excluded.redirect_to, created_at_ms = excluded.created_at_ms,
       failed_attempts = 0`,
    [user.id, type, hash, pkce?.challenge ?? null, pkce?.method ?? null, redirectTo, ctx.clock.nowMs()],
  )
  return hash
}

export interface OneTimeToken {
  id: string
  user_id: string
  token_type: TokenType
  token_hash: string
  code_challenge: string | null
  code_challenge_method: string | null
  redirect_to: string | null
  created_at_ms: string
}

/** Finds and consumes a live one-time token of one of the given types. */
export async function takeOneTimeToken(ctx: Context, tx: Tx, hash: string, types: TokenType[]): Promise<OneTimeToken | undefined> {
  const found = (
    await tx.query<OneTimeToken>(`select * from auth.one_time_tokens where token_hash = $1 and token_type = any($2::text[])`, [hash, types])
  ).rows[0]
  if (!found) return undefined
  await tx.query(`delete from auth.one_time_tokens where id = $1`, [found.id])
  if (ctx.clock.nowMs() - Number(found.created_at_ms) > ONE_TIME_TOKEN_SECONDS * 1000) return undefined
  return found
}

/**
 * Counts a wrong code typed for the address against each code pending for it of those types; a code
 * that has taken `max` wrong ones is void, so a guesser gets only a few tries at each mailed code.
 */
export async function countWrongCode(tx: Tx, email: string, types: TokenType[], max: number): Promise<void> {
  const counted = await tx.query<{ id: string; failed_attempts: number }>(
    `update auth.one_time_tokens t set failed_attempts = t.failed_attempts + 1
     from auth.users u where u.id = t.user_id and u.email = $1 and t.token_type = any($2::text[])
     returning t.id, t.failed_attempts`,
    [email, types],
  )
  const spent = counted.rows.filter((r) => r.failed_attempts >= max).map((r) => r.id)
  if (spent.length) await tx.query(`delete from auth.one_time_tokens where id = any($1::uuid[])`, [spent])
}

export function tooManyAttempts(): HttpError {
  return authError(429, 'over_request_rate_limit', 'Too many attempts. Wait a few minutes, then try again.')
}

export function pkceChallenge(body: Record<string, unknown>): { challenge: string; method: string } | null {
  const challenge = body.code_challenge
  const method = body.code_challenge_method
  if (typeof challenge !== 'string' || challenge === '') return null
  const m = typeof method === 'string' ? method.toLowerCase() : 'plain'
  if (m !== 's256' && m !== 'plain') throw authError(400, 'validation_failed', 'Unsupported code challenge method')
  return { challenge, method: m }
}
