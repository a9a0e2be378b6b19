// Who calls: a request's API key and bearer token checked against the stand-in's keys and secret,
// and the session a user token names.
import { verifyJwt } from './auth/jwt.js'
import type { Context } from './context.js'
import type { Caller, Tx } from './db/database.js'
import { bearer, HttpError, json, type Request } from './http.js'

export type TokenCheck =
  | { ok: true; caller: Caller; sessionId?: string }
  | { ok: false; reason: 'malformed' | 'signature' | 'expired' }

/** The anon key by exact match or as a token of role anon, or a user access token, signed with the secret. */
export function checkToken(ctx: Context, token: string): TokenCheck {
  if (token === ctx.anonKey) return { ok: true, caller: { role: 'anon' } }
  if (ctx.serviceRoleKey !== undefined && token === ctx.serviceRoleKey) return { ok: true, caller: { role: 'service_role' } }
  const checked = verifyJwt(token, ctx.jwtSecret, ctx.clock.nowSeconds())
  if (!checked.ok) return checked
  const { claims } = checked
  // A project's anon key is a token of this kind: it names no one.
  if (claims.role === 'anon') return { ok: true, caller: { role: 'anon' } }
  if (claims.role !== 'authenticated' || typeof claims.sub !== 'string') return { ok: false, reason: 'malformed' }
  return {
    ok: true,
    caller: { role: 'authenticated', userId: claims.sub, claims },
    sessionId: typeof claims.session_id === 'string' ? claims.session_id : undefined,
  }
}

/**
 * Why a verified user token may not be used any more ('session_ended': signed out or removed), or may
 * not be used yet ('second_factor_needed': the user has a verified factor its session has not passed);
 * null when it may be used. Tokens carry their session, so every check looks the session up.
 */
export type TokenProblem = 'session_ended' | 'second_factor_needed' | null

export async function tokenProblem(tx: Tx, caller: Extract<Caller, { role: 'authenticated' }>): Promise<TokenProblem> {
  const session = typeof caller.claims.session_id === 'string' ? caller.claims.session_id : null
  const row = (await tx.query<{ problem: TokenProblem }>(`select app.token_problem($1, $2) as problem`, [caller.userId, session])).rows[0]
  return row?.problem ?? null
}

export type ApiKeyCheck = 'ok' | 'missing' | 'invalid'

export function checkApiKey(ctx: Context, req: Request): ApiKeyCheck {
  const key = req.header('apikey') ?? req.url.searchParams.get('apikey') ?? undefined
  if (key === undefined) return 'missing'
  return key === ctx.anonKey || (ctx.serviceRoleKey !== undefined && key === ctx.serviceRoleKey) ? 'ok' : 'invalid'
}

export const apiKeyMessages: Record<Exclude<ApiKeyCheck, 'ok'>, { message: string; hint: string }> = {
  missing: { message: 'No API key found in request', hint: 'No `apikey` request header or url param was found.' },
  invalid: { message: 'Invalid API key', hint: 'Double check your Supabase `anon` or `service_role` API key.' },
}

export function restError(status: number, code: string, message: string, details: string | null = null, hint: string | null = null): HttpError {
  return new HttpError(json(status, { code, details, hint, message }))
}

/** The caller of a REST or storage request: the anon key must come along, a user token may. */
export function restCaller(ctx: Context, req: Request): Caller {
  const key = checkApiKey(ctx, req)
  if (key !== 'ok') throw new HttpError(json(401, apiKeyMessages[key]))
  const token = bearer(req)
  if (token === undefined) return { role: 'anon' }
  const checked = checkToken(ctx, token)
  if (checked.ok) return checked.caller
  if (checked.reason === 'expired') throw restError(401, 'PGRST303', 'JWT expired')
  throw restError(401, 'PGRST301', 'JWSError JWSInvalidSignature')
}
