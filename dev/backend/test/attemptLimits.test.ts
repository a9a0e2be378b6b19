// Every secret a person types takes only a few wrong guesses: passwords per account and per client
// address, mailed codes per code, a link's PIN per link across accounts, and user-name look-ups per address.
import { randomUUID } from 'node:crypto'
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import type { Standin } from '../src/standin.js'
import { client, limits, mailbox, refusal, signedIn, site, start, testPost, uploadTrack } from './helpers.js'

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

const tooMany = { status: 429, code: 'over_request_rate_limit' }

async function account(password = 'Passw0rd!', confirmed = true): Promise<string> {
  const email = `${randomUUID()}@example.com`
  expect((await testPost(s, '/users', { email, password, confirmed })).status).toBe(201)
  return email
}

describe('password sign-in', () => {
  it('locks one account after a few wrong passwords, for the right one too, until the window passes', async () => {
    const email = await account()
    const c = client(s)
    for (let i = 0; i < limits.signInFailuresPerAccount.max; i++) {
      expect((await c.auth.signInWithPassword({ email, password: `wrong-${i}` })).error?.code).toBe('invalid_credentials')
    }
    const locked = await c.auth.signInWithPassword({ email, password: 'Passw0rd!' })
    expect(locked.error).toMatchObject(tooMany)
    expect(locked.error?.message).toBe('Too many sign-in attempts. Wait a few minutes, then try again.')
    // An unknown address is locked the same way, so the lock tells nothing about who has an account.
    const nobody = `${randomUUID()}@example.com`
    for (let i = 0; i < limits.signInFailuresPerAccount.max; i++) await c.auth.signInWithPassword({ email: nobody, password: 'x' })
    expect((await c.auth.signInWithPassword({ email: nobody, password: 'x' })).error).toMatchObject(tooMany)
    // Another account from the same computer still signs in.
    expect((await c.auth.signInWithPassword({ email: await account(), password: 'Passw0rd!' })).error).toBeNull()

    await testPost(s, '/clock', { advance_seconds: limits.signInFailuresPerAccount.windowSeconds })
    expect((await c.auth.signInWithPassword({ email, password: 'Passw0rd!' })).error).toBeNull()
  })

  it('limits one address guessing across many accounts', async () => {
    const c = client(s)
    const perAccount = limits.signInFailuresPerAccount.max - 1
    for (let done = 0; done < limits.signInFailuresPerAddress.max; ) {
      const email = `${randomUUID()}@example.com`
      for (let i = 0; i < perAccount && done < limits.signInFailuresPerAddress.max; i++, done++) {
        expect((await c.auth.signInWithPassword({ email, password: 'guess' })).error?.code).toBe('invalid_credentials')
      }
    }
    expect((await c.auth.signInWithPassword({ email: await account(), password: 'Passw0rd!' })).error).toMatchObject(tooMany)
  })
})

describe('mailed codes', () => {
  it.each([
    ['a sign-up code', 'signup', 'email'],
    ['a reset code', 'recovery', 'recovery'],
  ] as const)('%s is void after a few wrong ones, and a new one works', async (_, mailType, otpType) => {
    const c = client(s)
    const email = mailType === 'signup' ? `${randomUUID()}@example.com` : await account()
    const send = () => (mailType === 'signup' ? c.auth.signUp({ email, password: 'Passw0rd!' }) : c.auth.resetPasswordForEmail(email))
    const sent = async () => (await mailbox(s, email)).filter((m) => m.type === mailType).at(-1)!.code
    await send()
    const code = await sent()
    const wrong = code.replace(/^./, (d) => String((Number(d) + 1) % 10))
    for (let i = 0; i < limits.emailCodeFailuresPerCode; i++) {
      expect((await c.auth.verifyOtp({ email, token: wrong, type: otpType })).error?.message).toBe('Token has expired or is invalid')
    }
    expect((await c.auth.verifyOtp({ email, token: code, type: otpType })).error?.message).toBe('Token has expired or is invalid')

    if (mailType === 'signup') await c.auth.resend({ email, type: 'signup' })
    else await send()
    expect((await c.auth.verifyOtp({ email, token: await sent(), type: otpType })).error).toBeNull()
  })

  it('limits one address guessing codes of many accounts', async () => {
    const c = client(s)
    for (let i = 0; i < limits.emailCodeFailuresPerAddress.max; i++) {
      await c.auth.verifyOtp({ email: `${randomUUID()}@example.com`, token: '123456', type: 'email' })
    }
    const email = `${randomUUID()}@example.com`
    await c.auth.signUp({ email, password: 'Passw0rd!' })
    const [mail] = await mailbox(s, email)
    expect((await c.auth.verifyOtp({ email, token: mail!.code, type: 'email' })).error).toMatchObject(tooMany)
  })
})

describe('a link PIN', () => {
  it('takes only a few wrong guesses per link, however many accounts guess', async () => {
    const owner = await signedIn(s)
    const track = await uploadTrack(owner)
    const { token } = await site(s, owner).createShare({
      track_id: track.id, expires_in: null, access_code: '4821', label: null, whitelist: null, username_whitelist: null,
      allow_download: true, is_private: false, allow_feedback: false,
    })
    for (let i = 0; i < limits.sharePinFailuresPerLink.max; i++) {
      const guesser = await signedIn(s)
      expect(await refusal(site(s, guesser).requestAccess('share', token, String(1000 + i)))).toEqual({ status: 403, error: 'Wrong PIN.' })
    }
    const late = await signedIn(s)
    expect(await refusal(site(s, late).requestAccess('share', token, '4821'))).toEqual({ status: 429, error: 'Too many wrong PINs. Try again later.' })
    await testPost(s, '/clock', { advance_seconds: limits.sharePinFailuresPerLink.windowSeconds })
    // Signed in anew: the clock has moved past the first tokens' hour.
    expect(await site(s, await signedIn(s)).requestAccess('share', token, '4821')).toEqual({ status: 'approved' })
  })
})

describe('user-name look-up', () => {
  it('answers the address, but only so often per caller', async () => {
    const me = await signedIn(s, 'lookup_me')
    for (let i = 0; i < limits.usernameLookupsPerAddress.max; i++) expect(await site(s).lookupUsername('lookup_me')).toEqual({ email: me.email })
    expect(await refusal(site(s).lookupUsername('lookup_me'))).toEqual({ status: 429, error: 'Too many look-ups. Wait a minute, then try again.' })
    await testPost(s, '/clock', { advance_seconds: limits.usernameLookupsPerAddress.windowSeconds })
    expect(await site(s).lookupUsername('lookup_me')).toEqual({ email: me.email })
  })
})
