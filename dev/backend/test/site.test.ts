import { randomBytes, randomUUID } from 'node:crypto'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Standin } from '../src/standin.js'
import { client, signedIn, start, testPost } from './helpers.js'
import { desktopSession, openEnvelope } from './deviceLink.js'

let s: Standin
beforeAll(async () => {
  s = await start()
})
afterAll(async () => {
  await s.stop()
})

async function site(path: string, init: { method?: string; body?: unknown; token?: string } = {}) {
  const res = await fetch(`${s.siteOrigin}${path}`, {
    method: init.method ?? (init.body === undefined ? 'GET' : 'POST'),
    headers: {
      ...(init.body === undefined ? {} : { 'Content-Type': 'application/json' }),
      ...(init.token ? { Authorization: `Bearer ${init.token}` } : {}),
    },
    body: init.body === undefined ? undefined : JSON.stringify(init.body),
  })
  const text = await res.text()
  return { status: res.status, body: text ? JSON.parse(text) : null }
}

describe('user names and profiles', () => {
  it('takes a user name once it is free and valid, then finds the account by it', async () => {
    const me = await signedIn(s)
    const other = await signedIn(s, 'Taken_Name')
    expect(await site('/api/username?u=fresh_name', { token: me.token })).toEqual({ status: 200, body: { available: true } })
    for (const name of ['taken_name', 'ab', 'settings', 'has space', 'x'.repeat(21)]) {
      expect([name, (await site(`/api/username?u=${encodeURIComponent(name)}`)).body]).toEqual([name, { available: false }])
    }
    expect(await site('/api/profile', { body: { username: 'fresh_name' } })).toEqual({ status: 401, body: { error: 'Sign in first.' } })
    expect((await site('/api/profile', { body: { username: 'TAKEN_NAME' }, token: me.token })).status).toBe(409)
    expect((await site('/api/profile', { body: { username: 'bad name' }, token: me.token })).body.error).toBe('Usernames are 3 to 20 letters, numbers or underscores.')
    expect((await site('/api/profile', { body: { username: 'fresh_name' }, token: me.token })).status).toBe(200)
    expect((await site('/api/username?u=fresh_name', { token: me.token })).body).toEqual({ available: true })
    expect((await site('/api/username?u=fresh_name', { token: other.token })).body).toEqual({ available: false })

    expect(await site('/api/username/lookup', { body: { username: 'Fresh_Name' } })).toEqual({ status: 200, body: { email: me.email } })
    expect(await site('/api/username/lookup', { body: { username: 'nobody_here' } })).toEqual({ status: 404, body: { error: 'No account found with that username.' } })
    const profile = await me.client.from('profiles').select('username').eq('id', me.userId).maybeSingle()
    expect(profile.data).toEqual({ username: 'fresh_name' })
  })

  it('saves display name and bio, reads the profile with its counts, and refuses a forged token', async () => {
    const me = await signedIn(s, 'reader')
    expect((await site('/api/profile', { body: { username: 'reader', display_name: 'Reader', bio: null }, token: me.token })).status).toBe(200)
    const read = await site('/api/profile', { token: me.token })
    expect(read.status).toBe(200)
    expect(read.body).toMatchObject({
      profile: { username: 'reader', display_name: 'Reader', avatar_path: null },
      stats: { track_count: 0, playlist_count: 0, play_count: 0 },
    })
    expect((await site('/api/profile', { token: me.token + 'x' })).status).toBe(401)
    await me.client.auth.signOut({ scope: 'local' })
    expect((await site('/api/profile', { token: me.token })).status).toBe(401)
  })

  it('lets a user name change only once every 30 days', async () => {
    const me = await signedIn(s, 'first_name')
    expect((await site('/api/profile', { body: { username: 'second_name' }, token: me.token })).status).toBe(200)
    const again = await site('/api/profile', { body: { username: 'third_name' }, token: me.token })
    expect(again).toEqual({ status: 429, body: { error: 'You can change your username once every 30 days.' } })
  })
})

describe('device links', () => {
  it('signs a computer in by QR code and brings the account key with it', async () => {
    const phone = await signedIn(s)
    const accountKey = randomBytes(32)
    const keyId = randomUUID()
    const desktop = desktopSession()
    const created = await site('/api/device-link', { body: { id: desktop.requestId, public_key: desktop.publicKey.toString('base64'), device_name: 'Mac' } })
    expect(created.status).toBe(200)
    const expiresAt = Date.parse(created.body.expires_at)
    expect(expiresAt - Date.now()).toBeGreaterThan(290_000)
    const poll = `/api/device-link/${desktop.requestId}?token=${encodeURIComponent(created.body.poll_token)}`
    expect(await site(poll)).toEqual({ status: 200, body: { status: 'pending' } })
    expect((await site(`/api/device-link/${desktop.requestId}?token=wrong`)).status).toBe(403)

    const approved = await testPost(s, '/phone/approve-link', { qr: desktop.qr, account_key: accountKey.toString('base64'), key_id: keyId }, phone.token)
    expect(approved.status).toBe(200)

    const answer = await site(poll)
    expect(answer.status).toBe(200)
    expect(Object.keys(answer.body)).toEqual(['status', 'user_id', 'key_id', 'wrapped_account_key', 'token_hash'])
    expect(answer.body).toMatchObject({ status: 'approved', user_id: phone.userId, key_id: keyId })
    const envelope = Buffer.from(answer.body.wrapped_account_key, 'base64')
    expect(answer.body.wrapped_account_key).toHaveLength(124)
    expect(openEnvelope(envelope, desktop, phone.userId, keyId)?.equals(accountKey)).toBe(true)
    // Bound to its ids: another user, request or key does not open it.
    expect(openEnvelope(envelope, desktop, randomUUID(), keyId)).toBeNull()
    expect(openEnvelope(envelope, desktop, phone.userId, randomUUID())).toBeNull()
    expect(openEnvelope(envelope, { ...desktop, requestId: randomUUID() }, phone.userId, keyId)).toBeNull()

    const c = client(s)
    const signIn = await c.auth.verifyOtp({ token_hash: answer.body.token_hash, type: 'magiclink' })
    expect(signIn.error).toBeNull()
    expect(signIn.data.user?.id).toBe(phone.userId)
    expect((await client(s).auth.verifyOtp({ token_hash: answer.body.token_hash, type: 'magiclink' })).error).not.toBeNull()
    // The approval is handed out once.
    expect((await site(poll)).status).toBe(404)
  })

  it('unlocks a signed-in computer without a sign-in token, and may come without the key', async () => {
    const me = await signedIn(s)
    const desktop = desktopSession()
    const created = await site('/api/device-link', { body: { id: desktop.requestId, public_key: desktop.publicKey.toString('base64'), device_name: 'Mac' }, token: me.token })
    expect(created.status).toBe(200)
    expect((await testPost(s, '/phone/approve-link', { qr: desktop.qr }, me.token)).status).toBe(200)
    const answer = await site(`/api/device-link/${desktop.requestId}?token=${encodeURIComponent(created.body.poll_token)}`, { token: me.token })
    expect(answer.body).toEqual({ status: 'approved', user_id: me.userId })
  })

  it('answers 404 once the request expired, and refuses bad registrations', async () => {
    const desktop = desktopSession()
    const created = await site('/api/device-link', { body: { id: desktop.requestId, public_key: desktop.publicKey.toString('base64'), device_name: 'Mac' } })
    expect((await site('/api/device-link', { body: { id: desktop.requestId, public_key: desktop.publicKey.toString('base64'), device_name: 'Mac' } })).status).toBe(409)
    expect((await site('/api/device-link', { body: { id: 'nope', public_key: desktop.publicKey.toString('base64'), device_name: 'Mac' } })).status).toBe(400)
    expect((await site('/api/device-link', { body: { id: randomUUID(), public_key: 'AAAA', device_name: 'Mac' } })).status).toBe(400)
    expect((await site('/api/device-link', { body: { id: randomUUID(), public_key: desktop.publicKey.toString('base64'), device_name: 'Mac' }, token: 'forged' })).status).toBe(401)
    await testPost(s, '/clock', { advance_seconds: 301 })
    expect(await site(`/api/device-link/${desktop.requestId}?token=${encodeURIComponent(created.body.poll_token)}`)).toEqual({ status: 404, body: { error: 'This code expired.' } })
    const phone = await signedIn(s)
    expect((await testPost(s, '/phone/approve-link', { qr: desktop.qr, account_key: randomBytes(32).toString('base64'), key_id: randomUUID() }, phone.token)).status).toBe(404)
  })
})
