import { createClient, type SupabaseClient } from '@supabase/supabase-js'
import WebSocket from 'ws'
import { startStandin, type Standin } from '../src/standin.js'

export type Client = SupabaseClient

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

export async function mailbox(s: Standin, email: string): Promise<{ type: string; code: string; link: string }[]> {
  const res = await fetch(`${s.backendOrigin}/__test/mailbox?email=${encodeURIComponent(email)}`)
  return ((await res.json()) as { messages: { type: string; code: string; link: string }[] }).messages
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
