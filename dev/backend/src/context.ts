import type { Attempts } from './auth/attempts.js'
import type { Clock } from './clock.js'
import type { Caller, Database, Tx } from './db/database.js'
import type { Mailbox } from './mailbox.js'
import type { BlobStore } from './storage/blobs.js'
import type { SiteObjects } from './site/objects.js'
import { verifyJwt } from './auth/jwt.js'
import type { Request } from './http.js'

export interface AppleOutcome {
  email?: string
  error?: string
  error_description?: string
}

export interface Context {
  db: Database
  clock: Clock
  mailbox: Mailbox
  blobs: BlobStore
  /** The objects as the site reaches them. */
  objects: SiteObjects
  /** Signs access tokens and signed URLs; made anew for every run. */
  jwtSecret: Buffer
  anonKey: string
  /** The project's service role key, signed with jwtSecret; the stand-in hands it only to code in its own process. */
  serviceRoleKey?: string
  backendOrigin: string
  siteOrigin: string
  testEndpoints: boolean
  /** What the stand-in's Apple sign-in does next, queued by the test endpoints. */
  appleOutcomes: AppleOutcome[]
  /** Wrong passwords, codes and PINs counted against their limits; emptied by the test reset. */
  attempts: Attempts
  log: (line: string) => void
}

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
