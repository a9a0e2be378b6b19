// The auth service tells nobody who has an account, sends tokens only where the program or the site
// waits for them, and an ended session ends its access tokens at once.
import { randomUUID } from 'node:crypto'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { keyDerivation } from '../src/auth/passwords.js'
import type { Standin } from '../src/standin.js'
import { client, mailbox, refusal, restHeaders, signedIn, site, start, subscribed, testPost, until, uploadTrack } from './helpers.js'

let s: Standin
beforeAll(async () => {
  s = await start()
})
afterAll(async () => {
  await s.stop()
})
beforeEach(async () => {
  await testPost(s, '/reset', {})
})
afterEach(() => {
  vi.restoreAllMocks()
})

describe('redirect addresses', () => {
  it('sends tokens only to the site or the program callback, else to the site', async () => {
    const { email } = await signedIn(s)
    const site = new URL(s.siteOrigin)
    const cases: [string, string][] = [
      ['velmor://auth/callback', 'velmor://auth/callback'],
      [`${s.siteOrigin}/`, `${s.siteOrigin}/`],
      [`${s.siteOrigin}/reset?step=2`, `${s.siteOrigin}/reset?step=2`],
      ['http://127.0.0.1:6666/steal', s.siteOrigin],
      ['http://localhost:6666/steal', s.siteOrigin],
      ['http://[::1]:6666/steal', s.siteOrigin],
      [`http://localhost:${site.port}/`, s.siteOrigin],
      [`https://127.0.0.1:${site.port}/`, s.siteOrigin],
      [`http://127.0.0.1:${site.port}@attacker.example/`, s.siteOrigin],
      [`http://user:pass@127.0.0.1:${site.port}/`, s.siteOrigin],
      ['velmor://evil/steal', s.siteOrigin],
      ['velmor://auth/callback/steal', s.siteOrigin],
      ['velmor://auth/callback?next=x', s.siteOrigin],
      ['velmor:auth/callback', s.siteOrigin],
      ['app://localhost/auth/callback', s.siteOrigin],
      ['javascript:alert(1)', s.siteOrigin],
      ['not a url', s.siteOrigin],
    ]
    const c = client(s, 'implicit')
    const landed: [string, string][] = []
    for (const [asked] of cases) {
      await fetch(`${s.backendOrigin}/__test/mailbox`, { method: 'DELETE' })
      expect((await c.auth.resetPasswordForEmail(email, { redirectTo: asked })).error).toBeNull()
      const [mail] = await mailbox(s, email)
      landed.push([asked, new URL(mail!.link).searchParams.get('redirect_to')!])
    }
    expect(landed).toEqual(cases)

    // The stolen-reset case end to end: the tokens go to the site, not to the other port.
    await fetch(`${s.backendOrigin}/__test/mailbox`, { method: 'DELETE' })
    await c.auth.resetPasswordForEmail(email, { redirectTo: 'http://127.0.0.1:6666/steal' })
    const [mail] = await mailbox(s, email)
    const location = (await fetch(mail!.link, { redirect: 'manual' })).headers.get('location')!
    expect(new URL(location).origin).toBe(s.siteOrigin)
    expect(location).toContain('access_token=')
  })
})

describe('account enumeration', () => {
  // What is the same for every new sign-up; ids and times differ between any two answers.
  const shape = (value: unknown): unknown =>
    Array.isArray(value) ? value.map(shape) : value && typeof value === 'object' ? Object.fromEntries(Object.entries(value).map(([k, v]) => [k, shape(v)])) : typeof value

  it('answers sign-up of a confirmed address as for a new one, and mails nothing', async () => {
    const taken = await signedIn(s)
    const fresh = `${randomUUID()}@example.com`
    const forNew = await client(s).auth.signUp({ email: fresh, password: 'An0ther-pass' })
    const forTaken = await client(s).auth.signUp({ email: taken.email, password: 'An0ther-pass' })
    expect(forTaken.error).toBeNull()
    expect(forNew.error).toBeNull()
    expect(forTaken.data.session).toBeNull()
    expect(shape(forTaken.data.user)).toEqual(shape({ ...forNew.data.user, email: taken.email }))
    expect(forTaken.data.user!.id).not.toBe(taken.userId)
    expect(forTaken.data.user!.identities).toHaveLength(1)
    expect(await mailbox(s, taken.email)).toEqual([])
    // The account itself is untouched: the old password still signs in, the new one does not.
    expect((await client(s).auth.signInWithPassword({ email: taken.email, password: 'Passw0rd!' })).error).toBeNull()
    expect((await client(s).auth.signInWithPassword({ email: taken.email, password: 'An0ther-pass' })).error?.code).toBe('invalid_credentials')
  })

  it('does the same password work for an unknown address as for a wrong password', async () => {
    const known = await signedIn(s)
    const apple = `${randomUUID()}@example.com`
    const derive = vi.spyOn(keyDerivation, 'derive')
    const work = async (email: string) => {
      derive.mockClear()
      const { error } = await client(s).auth.signInWithPassword({ email, password: 'not-it' })
      expect(error?.code).toBe('invalid_credentials')
      return derive.mock.calls.map(([password, salt, n, r, p]) => ({ password, saltBytes: salt.length, n, r, p }))
    }
    const forKnown = await work(known.email)
    expect(forKnown).toEqual([{ password: 'not-it', saltBytes: 16, n: 16384, r: 8, p: 1 }])
    expect(await work(`${randomUUID()}@example.com`)).toEqual(forKnown)
    // An account made by Apple sign-in has no password, and costs the same.
    await testPost(s, '/apple', { email: apple })
    const { data } = await client(s).auth.signInWithOAuth({ provider: 'apple', options: { redirectTo: 'velmor://auth/callback', skipBrowserRedirect: true } })
    await fetch(data.url!, { redirect: 'manual' })
    expect(await work(apple)).toEqual(forKnown)
  })
})

describe('an ended session', () => {
  it.each(['global', 'local'] as const)('ends its access token at once over REST, storage, the site and realtime (%s sign-out)', async (scope) => {
    const user = await signedIn(s)
    const track = await uploadTrack(user)
    const reaches = async () => ({
      rest: (await fetch(`${s.backendOrigin}/rest/v1/tracks?select=id`, { headers: restHeaders(s, user.token) })).status,
      storage: (await fetch(`${s.backendOrigin}/storage/v1/object/authenticated/tracks/${track.storage_path}`, { headers: restHeaders(s, user.token) })).status,
      site: await site(s, user).getProfile().then(() => 200, (e: { status: number }) => e.status),
    })
    expect(await reaches()).toEqual({ rest: 200, storage: 200, site: 200 })

    // A listener on the session's own token, kept open across the sign-out.
    const listener = client(s)
    await listener.realtime.setAuth(user.token)
    const seen: unknown[] = []
    const channel = listener
      .channel('after-sign-out')
      .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'notifications', filter: `user_id=eq.${user.userId}` }, (m) => seen.push(m))
    await subscribed(channel)

    const notify = (title: string) => s.sql(`insert into public.notifications (user_id, type, title) values ($1, 'track_shared', $2)`, [user.userId, title])
    await notify('Before sign-out')
    await until(() => seen.length > 0)
    expect(seen).toHaveLength(1)

    expect((await user.client.auth.signOut({ scope })).error).toBeNull()
    const after = await reaches()
    expect(after.rest).toBe(401)
    expect(after.storage).toBeGreaterThanOrEqual(400)
    expect(after.site).toBe(401)
    const stale = await fetch(`${s.backendOrigin}/rest/v1/tracks?select=id`, { headers: restHeaders(s, user.token) })
    expect(await stale.json()).toMatchObject({ code: 'PT401', message: 'Session from session_id claim in JWT does not exist' })

    await notify('After sign-out')
    await new Promise((r) => setTimeout(r, 500))
    expect(seen).toHaveLength(1)
    await listener.removeAllChannels()
    expect(await refusal(site(s, user).listNotifications())).toMatchObject({ status: 401 })
  })
})
