// A verified second factor is enforced by the backend itself, not only by the pages, and a factor's
// code takes only a few guesses.
import { randomUUID } from 'node:crypto'
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import type { Standin } from '../src/standin.js'
import { client, limits, refusal, signedIn, site, start, subscribed, testPost, until, uploadTrack, type Client, type User } from './helpers.js'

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

async function totp(secret: string): Promise<string> {
  return ((await (await testPost(s, '/totp', { secret })).json()) as { code: string }).code
}

const wrongFor = (right: string) => (right === '000000' ? '111111' : '000000')

async function tokenOf(c: Client): Promise<string> {
  return (await c.auth.getSession()).data.session!.access_token
}

async function passFactor(c: Client, factorId: string, secret: string): Promise<void> {
  const challenge = await c.auth.mfa.challenge({ factorId })
  const verified = await c.auth.mfa.verify({ factorId, challengeId: challenge.data!.id, code: await totp(secret) })
  expect(verified.error).toBeNull()
}

/** A user whose TOTP factor is verified: the session that verified it (aal2) and a new password-only one (aal1). */
async function userWithFactor(): Promise<{ strong: User; weak: User; factorId: string; secret: string }> {
  const first = await signedIn(s)
  const enrolled = (await first.client.auth.mfa.enroll({ factorType: 'totp', issuer: 'Velmor', friendlyName: 'Authenticator' })).data!
  await passFactor(first.client, enrolled.id, enrolled.totp.secret)
  const strong = { ...first, token: await tokenOf(first.client) }
  const other = client(s)
  expect((await other.auth.signInWithPassword({ email: first.email, password: 'Passw0rd!' })).error).toBeNull()
  const weak = { ...first, client: other, token: await tokenOf(other) }
  return { strong, weak, factorId: enrolled.id, secret: enrolled.totp.secret }
}

/** Whether each way in to the user's data answers: their key row, a new track row, an object, a procedure, the site. */
async function reach(who: User, objectPath: string): Promise<Record<string, boolean>> {
  const keys = await who.client.from('user_keys').select('recovery_wrapped_account_key').eq('user_id', who.userId)
  const id = randomUUID()
  const insert = await who.client.from('tracks').insert({
    id, user_id: who.userId, title: 'New', format: 'mp3', file_size: 1, storage_path: `${who.userId}/${id}.mp3`, original_filename: 'new.mp3',
  })
  const object = await who.client.storage.from('tracks').download(objectPath)
  const procedure = await who.client.rpc('missing_track_key_grants')
  const siteAnswer = await site(s, who).getProfile().then(() => true, () => false)
  return {
    user_keys: keys.error === null && keys.data?.[0]?.recovery_wrapped_account_key === 'wrapped',
    track_insert: insert.error === null,
    storage_read: object.error === null,
    procedure: procedure.error === null,
    site: siteAnswer,
  }
}

const everything = { user_keys: true, track_insert: true, storage_read: true, procedure: true, site: true }
const nothing = { user_keys: false, track_insert: false, storage_read: false, procedure: false, site: false }

describe('a verified second factor', () => {
  it('is needed before a password-only token opens keys, rows, objects, procedures or the site', async () => {
    const { strong, weak, factorId, secret } = await userWithFactor()
    const keyRow = await strong.client.from('user_keys').insert({ user_id: strong.userId, key_id: randomUUID(), public_key: 'pk', recovery_salt: 'salt', recovery_wrapped_account_key: 'wrapped' })
    expect(keyRow.error).toBeNull()
    const track = await uploadTrack(strong)

    expect(await reach(strong, track.storage_path)).toEqual(everything)
    expect(await reach(weak, track.storage_path)).toEqual(nothing)
    expect(await refusal(site(s, weak).getProfile())).toEqual({ status: 403, code: 'insufficient_aal', error: 'Finish signing in with your second factor first.' })
    const rest = await weak.client.from('user_keys').select()
    expect(rest.error).toMatchObject({ code: 'PT403', message: 'AAL2 required: verify the second factor first' })

    // What finishing the sign-in needs still answers: the user with its factors, challenge and verify.
    expect((await weak.client.auth.getUser()).data.user?.factors?.[0]).toMatchObject({ id: factorId, status: 'verified' })
    await passFactor(weak.client, factorId, secret)
    expect(await reach({ ...weak, token: await tokenOf(weak.client) }, track.storage_path)).toEqual(everything)
  })

  it('leaves a user without one as before', async () => {
    const plain = await signedIn(s)
    await plain.client.from('user_keys').insert({ user_id: plain.userId, key_id: randomUUID(), recovery_wrapped_account_key: 'wrapped' })
    const track = await uploadTrack(plain)
    expect(await reach(plain, track.storage_path)).toEqual(everything)
  })

  it('keeps a password-only token out of realtime changes', async () => {
    const { strong, weak } = await userWithFactor()
    const seen: string[] = []
    const channel = weak.client
      .channel('weak-notifications')
      .on('postgres_changes', { event: '*', schema: 'public', table: 'notifications', filter: `user_id=eq.${weak.userId}` }, (m) => seen.push(m.eventType))
    await subscribed(channel)
    const strongSeen: string[] = []
    const strongChannel = strong.client
      .channel('strong-notifications')
      .on('postgres_changes', { event: '*', schema: 'public', table: 'notifications', filter: `user_id=eq.${strong.userId}` }, (m) => strongSeen.push(m.eventType))
    await subscribed(strongChannel)
    await s.sql(`insert into public.notifications (user_id, type, title) values ($1, 'track_shared', 'A track')`, [strong.userId])
    await until(() => strongSeen.length > 0)
    await new Promise((r) => setTimeout(r, 200))
    expect(strongSeen).toEqual(['INSERT'])
    expect(seen).toEqual([])
    await weak.client.removeAllChannels()
    await strong.client.removeAllChannels()
  })
})

describe('guessing a TOTP code', () => {
  it('voids a challenge after a few wrong codes, even for the right one after them', async () => {
    const { weak, factorId, secret } = await userWithFactor()
    const challenge = (await weak.client.auth.mfa.challenge({ factorId })).data!
    for (let i = 0; i < limits.totpFailuresPerChallenge; i++) {
      const wrong = await weak.client.auth.mfa.verify({ factorId, challengeId: challenge.id, code: wrongFor(await totp(secret)) })
      expect(wrong.error?.code).toBe('mfa_verification_failed')
    }
    const right = await weak.client.auth.mfa.verify({ factorId, challengeId: challenge.id, code: await totp(secret) })
    expect(right.error?.code).toBe('mfa_challenge_expired')
    expect((await weak.client.auth.mfa.getAuthenticatorAssuranceLevel()).data?.currentLevel).toBe('aal1')
    await passFactor(weak.client, factorId, secret)
  })

  it('limits the factor across new challenges until the window has passed', async () => {
    const { weak, factorId, secret } = await userWithFactor()
    const guess = async (code: string) => {
      const challenge = (await weak.client.auth.mfa.challenge({ factorId })).data!
      return (await weak.client.auth.mfa.verify({ factorId, challengeId: challenge.id, code })).error
    }
    for (let i = 0; i < limits.totpFailuresPerFactor.max; i++) expect((await guess(wrongFor(await totp(secret))))?.code).toBe('mfa_verification_failed')
    const refused = await guess(await totp(secret))
    expect(refused).toMatchObject({ status: 429, code: 'over_request_rate_limit' })
    await testPost(s, '/clock', { advance_seconds: limits.totpFailuresPerFactor.windowSeconds })
    expect(await guess(await totp(secret))).toBeNull()
  })
})
