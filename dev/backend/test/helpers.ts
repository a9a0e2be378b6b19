import { randomUUID } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { createClient, type RealtimeChannel, type SupabaseClient } from '@supabase/supabase-js'
import WebSocket from 'ws'
import type { Limits } from '../src/settings.js'
import { startStandin, type Standin } from '../src/standin.js'
import { createSiteClient, SiteError, type SiteClient } from '../../../ui/lib/site/index.js'

export type Client = SupabaseClient

/** The attempt limits the stand-in runs with, as a deployer set them. */
export const limits = (JSON.parse(readFileSync(new URL('../settings.json', import.meta.url), 'utf8')) as { limits: Limits }).limits

export async function start(): Promise<Standin> {
  return startStandin({ backendPort: 0, sitePort: 0, testEndpoints: true, log: () => {} })
}

function memoryStorage() {
  const items = new Map<string, string>()
  return {
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
    removeItem: (k: string) => void items.delete(k),
  }
}

/** The pinned client as the pages configure it, with the websocket Node 20 lacks. */
export function client(s: Standin, flowType: 'pkce' | 'implicit' = 'pkce'): Client {
  return createClient(s.backendOrigin, s.anonKey, {
    auth: { storage: memoryStorage(), persistSession: true, autoRefreshToken: false, detectSessionInUrl: false, flowType },
    realtime: { transport: WebSocket as never },
  })
}

export async function testPost(s: Standin, path: string, body: unknown, token?: string): Promise<Response> {
  return fetch(`${s.backendOrigin}/__test${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', ...(token ? { authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  })
}

type Mail = { type: string; subject: string; code: string; link: string }

export async function mailbox(s: Standin, email: string): Promise<Mail[]> {
  const res = await fetch(`${s.backendOrigin}/__test/mailbox?email=${encodeURIComponent(email)}`)
  return ((await res.json()) as { messages: Mail[] }).messages
}

let counter = 0

/** A confirmed account signed in on a fresh client. */
export async function signedIn(s: Standin, username?: string): Promise<{ client: Client; userId: string; email: string; token: string }> {
  const email = `user${++counter}-${Date.now()}@example.com`
  const res = await testPost(s, '/users', { email, password: 'Passw0rd!', ...(username ? { username } : {}) })
  if (res.status !== 201) throw new Error(`seeding ${email} failed: ${res.status} ${await res.text()}`)
  const c = client(s)
  const { data, error } = await c.auth.signInWithPassword({ email, password: 'Passw0rd!' })
  if (error || !data.session) throw new Error(`sign-in failed: ${error?.message}`)
  return { client: c, userId: data.user.id, email, token: data.session.access_token }
}

export function restHeaders(s: Standin, token: string): Record<string, string> {
  return { apikey: s.anonKey, authorization: `Bearer ${token}` }
}

export type User = Awaited<ReturnType<typeof signedIn>>

/** The pages' own client of the site, pointed at the stand-in with a user's token (or none). */
export function site(s: Standin, who?: { token: string }): SiteClient {
  return createSiteClient({ baseUrl: s.siteOrigin, token: who?.token })
}

/** The refusal a site call ends in: its status, code and text. */
export async function refusal(call: Promise<unknown>): Promise<{ status: number; code?: string; error: string | null }> {
  try {
    await call
  } catch (err) {
    if (err instanceof SiteError) return { status: err.status, ...(err.code ? { code: err.code } : {}), error: err.serverMessage }
    throw err
  }
  throw new Error('the call succeeded')
}

let trackCounter = 0

/** A track as the upload pipeline stores it: the object in the user's folder, then the row. */
export async function uploadTrack(
  user: User,
  options: { title?: string; artist?: string; encrypted?: boolean; webCopy?: boolean; duration?: number; bytes?: Buffer } = {},
): Promise<{ id: string; storage_path: string; web_storage_path: string | null; title: string }> {
  const id = randomUUID()
  const bytes = options.bytes ?? Buffer.from(`audio of ${id}`)
  const storage_path = `${user.userId}/${id}.${options.encrypted ? 'velm' : 'mp3'}`
  const up = await user.client.storage.from('tracks').upload(storage_path, new Blob([new Uint8Array(bytes)], { type: options.encrypted ? 'application/octet-stream' : 'audio/mpeg' }))
  if (up.error) throw new Error(`upload failed: ${up.error.message}`)
  let web_storage_path: string | null = null
  if (options.webCopy) {
    web_storage_path = `${user.userId}/web/${id}.mp3`
    const web = await user.client.storage.from('tracks').upload(web_storage_path, new Blob([Buffer.from(`plain ${id}`)], { type: 'audio/mpeg' }))
    if (web.error) throw new Error(`web copy failed: ${web.error.message}`)
  }
  const title = options.title ?? `Track ${++trackCounter}`
  const { error } = await user.client.from('tracks').insert({
    id, user_id: user.userId, title, artist: options.artist ?? null, duration: options.duration ?? 180, format: 'mp3',
    file_size: bytes.length, storage_path, original_filename: `${title}.mp3`, web_storage_path,
    ...(options.encrypted ? { encryption_version: 1, key_id: randomUUID(), file_id: randomUUID(), wrapped_file_key: 'AAAA', chunk_size: 65536 } : {}),
  })
  if (error) throw new Error(`track row failed: ${error.message}`)
  return { id, storage_path, web_storage_path, title }
}

export function subscribed(channel: RealtimeChannel): Promise<void> {
  return new Promise((resolve, reject) => {
    channel.subscribe((status, err) => {
      if (status === 'SUBSCRIBED') resolve()
      else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') reject(err ?? new Error(status))
    })
  })
}

export async function until(check: () => boolean): Promise<void> {
  for (let i = 0; i < 50 && !check(); i++) await new Promise((r) => setTimeout(r, 50))
}
