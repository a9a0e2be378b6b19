import { checkToken } from '../callers.js'
import type { Context } from '../context.js'
import type { System, Tx } from '../db/database.js'
import { bearer, HttpError, json, type Request } from '../http.js'
import { idText } from '../e2ee/deviceLink.js'

export function siteError(status: number, error: string, code?: string): HttpError {
  return new HttpError(json(status, code === undefined ? { error } : { error, code }))
}

export const noStore = { 'Cache-Control': 'no-store' }
export const ok = () => json(200, { success: true })

/** The signed-in user of a site request, with the claims of their verified token. */
export interface SiteUser {
  id: string
  email: string
  claims: Record<string, unknown>
}

/** The signed-in user of a site request; a token that does not verify is refused, never ignored. */
export async function siteUser(ctx: Context, req: Request, required: true): Promise<SiteUser>
export async function siteUser(ctx: Context, req: Request, required: false): Promise<SiteUser | null>
export async function siteUser(ctx: Context, req: Request, required: boolean): Promise<SiteUser | null> {
  const token = bearer(req)
  const checked = token === undefined ? null : checkToken(ctx, token)
  // The project's public key (anon) is no user.
  if (checked === null || (checked.ok && checked.caller.role === 'anon')) {
    if (required) throw siteError(401, 'Sign in first.')
    return null
  }
  if (!checked.ok || checked.caller.role !== 'authenticated') throw siteError(401, 'Your session has expired. Sign in again.')
  const caller = checked.caller
  const session = typeof caller.claims.session_id === 'string' ? caller.claims.session_id : null
  const account = await ctx.db.service(async (tx) =>
    (await tx.query<{ id: string; email: string; second_factor_needed: boolean }>(`select * from app.site_account($1, $2)`, [caller.userId, session])).rows[0],
  )
  if (!account) throw siteError(401, 'Your session has expired. Sign in again.')
  // A password alone does not open the site for a user with a second factor, with or without `required`.
  if (account.second_factor_needed) throw siteError(403, 'Finish signing in with your second factor first.', 'insufficient_aal')
  return { id: account.id, email: account.email, claims: caller.claims }
}

const dbCode = (err: unknown) => (err as { code?: unknown })?.code

/**
 * Runs `fn` in one transaction under the user's own claims, so that row-level security decides what
 * it reads and writes; `system` runs a part of it as the service role, for what the site does for the
 * system. A refusal the database words itself (SQLSTATE "PTxyz") answers HTTP xyz with its words.
 */
export async function asCaller<T>(ctx: Context, user: SiteUser, fn: (tx: Tx, system: System) => Promise<T>): Promise<T> {
  try {
    return await ctx.db.asSiteCaller({ role: 'authenticated', userId: user.id, claims: user.claims }, fn)
  } catch (err) {
    const code = dbCode(err)
    if (typeof code === 'string' && /^PT[1-5][0-9]{2}$/.test(code)) throw siteError(Number(code.slice(2)), (err as Error).message)
    if (code === '42501') throw siteError(403, 'You can’t do that.')
    throw err
  }
}

/** The statement's answer; where row-level security or the caller's rights refuse it (or `codes`), `refusal` instead. */
export async function refusedAs<T>(work: Promise<T>, refusal: HttpError, codes = ['42501']): Promise<T> {
  try {
    return await work
  } catch (err) {
    if (codes.includes(dbCode(err) as string)) throw refusal
    throw err
  }
}

export function objectBody(value: unknown): Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw siteError(400, 'Expected a JSON object.')
  return value as Record<string, unknown>
}

/** A JSON object body, or {} when the request has none. */
export async function optionalBody(req: Request): Promise<Record<string, unknown>> {
  const value = await req.json()
  return value === undefined ? {} : objectBody(value)
}

/** An id from a path or a body, in its canonical form; anything else answers `status` (404 for paths). */
export function idParam(value: unknown, status = 404, what = 'Not found.'): string {
  if (typeof value !== 'string') throw siteError(status, what)
  try {
    return idText(value)
  } catch {
    throw siteError(status, what)
  }
}

export function bool(body: Record<string, unknown>, key: string, fallback?: boolean): boolean {
  const value = body[key]
  if (value === undefined && fallback !== undefined) return fallback
  if (typeof value !== 'boolean') throw siteError(400, `${key} must be true or false.`)
  return value
}

export function optionalText(value: unknown, max: number, what: string): string | null {
  if (value === null || value === undefined) return null
  if (typeof value !== 'string') throw siteError(400, `${what} must be text.`)
  const trimmed = value.trim()
  if ([...trimmed].length > max) throw siteError(400, `${what} can be at most ${max} characters.`)
  return trimmed === '' ? null : trimmed
}

export function requiredText(value: unknown, max: number, what: string): string {
  const text = optionalText(value, max, what)
  if (text === null) throw siteError(400, `${what} can't be empty.`)
  return text
}

/** A 4-digit PIN or null. */
export function pin(value: unknown): string | null {
  if (value === null || value === undefined || value === '') return null
  if (typeof value !== 'string' || !/^[0-9]{4}$/.test(value)) throw siteError(400, 'PIN must be 4 digits.')
  return value
}

export const iso = (value: Date | string | null | undefined): string | null => (value ? new Date(value).toISOString() : null)

export const isEncrypted = (t: { encryption_version: number | null; storage_path: string }) =>
  t.encryption_version !== null || t.storage_path.endsWith('.velm')

/** The object a plain player can play: the file itself, or an encrypted track's web copy. */
export const playablePath = (t: { encryption_version: number | null; storage_path: string; web_storage_path: string | null }) =>
  isEncrypted(t) ? t.web_storage_path : t.storage_path


export async function notify(
  tx: Tx,
  userId: string,
  type: 'track_shared' | 'access_request' | 'access_approved' | 'playlist_shared' | 'share_opened' | 'share_downloaded',
  title: string,
  body: string | null,
  metadata: Record<string, unknown>,
): Promise<void> {
  await tx.query(`insert into public.notifications (user_id, type, title, body, metadata) values ($1, $2, $3, $4, $5)`, [
    userId,
    type,
    title,
    body,
    JSON.stringify(metadata),
  ])
}

/** How a user is named in texts others read: the display name, else "@" and the user name. */
export async function userLabel(tx: Tx, userId: string): Promise<string> {
  const p = (await tx.query<{ username: string | null; display_name: string | null }>(`select username, display_name from public.profiles where id = $1`, [userId])).rows[0]
  return p?.display_name ?? (p?.username ? `@${p.username}` : 'Someone')
}

export interface PersonCard {
  username: string | null
  display_name: string | null
  avatar_path: string | null
  /** Whether the person has a public key, so that a sealed track's key can be wrapped for them. */
  has_key: boolean
}

/** How these people show in the caller's answers, for the system to read: every id gets a card. */
export async function peopleCards(tx: Tx, ids: string[]): Promise<Map<string, PersonCard>> {
  const rows = (await tx.query<PersonCard & { id: string }>(
    `select p.id, p.username, p.display_name, p.avatar_path,
            exists (select 1 from public.user_keys k where k.user_id = p.id and k.public_key is not null) as has_key
     from public.profiles p where p.id = any($1::uuid[])`,
    [ids],
  )).rows
  const cards = new Map<string, PersonCard>(ids.map((id) => [id, { username: null, display_name: null, avatar_path: null, has_key: false }]))
  for (const { id, ...card } of rows) cards.set(id, card)
  return cards
}

/** A user by user name (a leading "@" and case ignored). */
export async function userByName(tx: Tx, name: unknown): Promise<{ id: string; username: string; email: string } | undefined> {
  if (typeof name !== 'string') return undefined
  const clean = name.trim().replace(/^@/, '')
  if (!/^[a-zA-Z0-9_]{3,20}$/.test(clean)) return undefined
  return (await tx.query<{ id: string; username: string; email: string }>(`select * from app.account_by_username($1)`, [clean])).rows[0]
}

export function likePattern(text: string): string {
  return `%${text.replace(/[\\%_]/g, (c) => `\\${c}`)}%`
}

export async function readMultipartFile(req: Request, field: string, limit: number): Promise<File> {
  const contentType = req.header('content-type') ?? ''
  if (!contentType.toLowerCase().startsWith('multipart/form-data')) throw siteError(400, 'Send the image as a multipart form.')
  const raw = await req.body(limit)
  let form: FormData
  try {
    form = await new Response(new Uint8Array(raw), { headers: { 'content-type': contentType } }).formData()
  } catch {
    throw siteError(400, 'The form could not be read.')
  }
  const file = form.get(field)
  if (!file || typeof file === 'string') throw siteError(400, `The form has no "${field}" file.`)
  return file
}

const IMAGE_TYPES: Record<string, string> = { 'image/jpeg': 'jpg', 'image/png': 'png', 'image/webp': 'webp', 'image/gif': 'gif' }

/** The file's image type and extension, by its first bytes, so that a declared type cannot lie. */
export function imageKind(bytes: Uint8Array): { type: string; ext: string } | null {
  const starts = (...sig: number[]) => sig.every((b, i) => bytes[i] === b)
  let type: string | null = null
  if (starts(0xff, 0xd8, 0xff)) type = 'image/jpeg'
  else if (starts(0x89, 0x50, 0x4e, 0x47)) type = 'image/png'
  else if (starts(0x47, 0x49, 0x46, 0x38)) type = 'image/gif'
  else if (starts(0x52, 0x49, 0x46, 0x46) && bytes[8] === 0x57 && bytes[9] === 0x45 && bytes[10] === 0x42 && bytes[11] === 0x50) type = 'image/webp'
  return type ? { type, ext: IMAGE_TYPES[type]! } : null
}
