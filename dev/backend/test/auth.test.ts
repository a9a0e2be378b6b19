import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Standin } from '../src/standin.js'
import { client, mailbox, signedIn, start, testPost } from './helpers.js'

let s: Standin
beforeAll(async () => {
  s = await start()
})
afterAll(async () => {
  await s.stop()
})

const password = 'Sup3rSecret'

const methodOf = (m: string | { method: string }) => (typeof m === 'string' ? m : m.method)

/** The code an authenticator shows now by the stand-in's clock, which earlier tests may have moved. */
async function code(secret: string): Promise<string> {
  return ((await (await testPost(s, '/totp', { secret })).json()) as { code: string }).code
}

describe('sign-up with an e-mail code', () => {
  it('confirms the address with the 6-digit code and signs the user in', async () => {
    const c = client(s)
    const email = 'New.Person@Example.com'
    const { data, error } = await c.auth.signUp({ email, password, options: { emailRedirectTo: `${s.siteOrigin}/auth/callback` } })
    expect(error).toBeNull()
    expect(data.session).toBeNull()
    expect(data.user?.email).toBe('new.person@example.com')

    const early = await c.auth.signInWithPassword({ email, password })
    expect(early.error?.message).toBe('Email not confirmed')

    const [mail] = await mailbox(s, email)
    expect(mail!.type).toBe('signup')
    expect(mail!.code).toMatch(/^\d{6}$/)

    const wrong = await c.auth.verifyOtp({ email, token: mail!.code === '000000' ? '111111' : '000000', type: 'email' })
    expect(wrong.error?.message).toBe('Token has expired or is invalid')

    const ok = await c.auth.verifyOtp({ email, token: mail!.code, type: 'email' })
    expect(ok.error).toBeNull()
    expect(ok.data.session?.access_token).toBeTruthy()
    expect((await c.auth.getSession()).data.session?.user.email_confirmed_at).toBeTruthy()

    const again = await c.auth.verifyOtp({ email, token: mail!.code, type: 'email' })
    expect(again.error?.message).toBe('Token has expired or is invalid')

    // Signing up again answers as for a new address and mails nothing.
    const twice = await client(s).auth.signUp({ email, password })
    expect(twice.error).toBeNull()
    expect(await mailbox(s, email)).toHaveLength(1)
  })

  it('resend replaces the code, and an expired code is refused', async () => {
    const c = client(s)
    const email = 'resend@example.com'
    await c.auth.signUp({ email, password })
    const first = (await mailbox(s, email))[0]!
    expect((await c.auth.resend({ email, type: 'signup' })).error).toBeNull()
    const second = (await mailbox(s, email))[1]!
    expect(second.code).toMatch(/^\d{6}$/)
    if (first.code !== second.code) {
      expect((await c.auth.verifyOtp({ email, token: first.code, type: 'email' })).error).not.toBeNull()
    }
    await testPost(s, '/clock', { advance_seconds: 3601 })
    expect((await c.auth.verifyOtp({ email, token: second.code, type: 'email' })).error?.message).toBe('Token has expired or is invalid')
  })

  it('refuses a malformed address and a short password with the service texts', async () => {
    const c = client(s)
    expect((await c.auth.signUp({ email: 'not an address', password })).error?.message).toBe('Unable to validate email address: invalid format')
    const weak = await c.auth.signUp({ email: 'weak@example.com', password: '12345' })
    expect(weak.error?.message).toBe('Password should be at least 6 characters.')
    expect(weak.error?.code).toBe('weak_password')
  })

  it('the mailed link verifies too and sends the browser back with a code for the PKCE client', async () => {
    const email = 'link@example.com'
    await client(s).auth.signUp({ email, password, options: { emailRedirectTo: `${s.siteOrigin}/auth/callback` } })
    const [mail] = await mailbox(s, email)
    const res = await fetch(mail!.link, { redirect: 'manual' })
    expect(res.status).toBe(303)
    expect(res.headers.get('location')).toMatch(new RegExp(`^${s.siteOrigin}/auth/callback\\?code=[0-9a-f-]{36}$`))
    const reused = await fetch(mail!.link, { redirect: 'manual' })
    expect(reused.headers.get('location')).toContain('error_code=otp_expired')
  })
})

describe('password sign-in', () => {
  it('answers the texts the sign-in page looks for', async () => {
    const { email } = await signedIn(s)
    const c = client(s)
    expect((await c.auth.signInWithPassword({ email, password: 'wrong-one' })).error?.message).toBe('Invalid login credentials')
    expect((await c.auth.signInWithPassword({ email: 'nobody@example.com', password })).error?.message).toBe('Invalid login credentials')
    const { data, error } = await c.auth.signInWithPassword({ email: email.toUpperCase(), password: 'Passw0rd!' })
    expect(error).toBeNull()
    const aal = await c.auth.mfa.getAuthenticatorAssuranceLevel()
    expect(aal.data).toMatchObject({ currentLevel: 'aal1', nextLevel: 'aal1' })
    expect(aal.data?.currentAuthenticationMethods.map(methodOf)[0]).toBe('password')
    expect(data.session?.token_type).toBe('bearer')
  })

  it('refreshes, signs out locally and then refuses the old tokens', async () => {
    const { client: c } = await signedIn(s)
    const before = (await c.auth.getSession()).data.session!
    const refreshed = await c.auth.refreshSession()
    expect(refreshed.error).toBeNull()
    expect(refreshed.data.session!.refresh_token).not.toBe(before.refresh_token)
    const reuse = await client(s).auth.refreshSession({ refresh_token: before.refresh_token })
    expect(reuse.error?.message).toBe('Invalid Refresh Token: Already Used')

    const after = refreshed.data.session!
    expect((await c.auth.signOut({ scope: 'local' })).error).toBeNull()
    expect((await c.auth.getSession()).data.session).toBeNull()
    const stale = await client(s).auth.getUser(after.access_token)
    expect(stale.error).not.toBeNull()
    const gone = await client(s).auth.refreshSession({ refresh_token: after.refresh_token })
    expect(gone.error?.message).toBe('Invalid Refresh Token: Refresh Token Not Found')
  })

  it('refuses a token it did not sign', async () => {
    const forged = 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ4Iiwicm9sZSI6ImF1dGhlbnRpY2F0ZWQiLCJleHAiOjQxMDI0NDQ4MDB9.c2lnbmF0dXJl'
    const { data, error } = await client(s).auth.getUser(forged)
    expect(data.user).toBeNull()
    expect(error?.status).toBe(403)
  })
})

describe('password reset with an 8-digit code', () => {
  it('signs in with the recovery code, sets the new password and keeps the address private', async () => {
    const { email } = await signedIn(s)
    const c = client(s)
    expect((await c.auth.resetPasswordForEmail(email)).error).toBeNull()
    expect((await c.auth.resetPasswordForEmail('unknown@example.com')).error).toBeNull()
    expect(await mailbox(s, 'unknown@example.com')).toHaveLength(0)
    const mail = (await mailbox(s, email)).find((m) => m.type === 'recovery')!
    expect(mail.code).toMatch(/^\d{8}$/)
    const verified = await c.auth.verifyOtp({ email, token: mail.code, type: 'recovery' })
    expect(verified.error).toBeNull()
    const aal = await c.auth.mfa.getAuthenticatorAssuranceLevel()
    expect(aal.data?.currentAuthenticationMethods.map(methodOf)[0]).toBe('recovery')
    expect((await c.auth.updateUser({ password: 'Passw0rd!' })).error?.message).toBe('New password should be different from the old password.')
    expect((await c.auth.updateUser({ password: 'N3wPassword' })).error).toBeNull()
    expect((await client(s).auth.signInWithPassword({ email, password: 'Passw0rd!' })).error?.message).toBe('Invalid login credentials')
    expect((await client(s).auth.signInWithPassword({ email, password: 'N3wPassword' })).error).toBeNull()
  })
})

describe('Apple sign-in', () => {
  it('redirects to the deep link with a code that the client exchanges for a session', async () => {
    const c = client(s)
    const { data, error } = await c.auth.signInWithOAuth({ provider: 'apple', options: { redirectTo: 'velmor://auth/callback', skipBrowserRedirect: true } })
    expect(error).toBeNull()
    await testPost(s, '/apple', { email: 'apple.user@example.com' })
    const res = await fetch(data.url!, { redirect: 'manual' })
    const location = new URL(res.headers.get('location')!)
    expect(`${location.protocol}//${location.host}${location.pathname}`).toBe('velmor://auth/callback')
    const code = location.searchParams.get('code')!
    const exchanged = await c.auth.exchangeCodeForSession(code)
    expect(exchanged.error).toBeNull()
    expect(exchanged.data.user?.app_metadata.provider).toBe('apple')
    expect((await client(s).auth.exchangeCodeForSession(code)).error).not.toBeNull()
  })

  it('passes a provider failure back on the deep link', async () => {
    const c = client(s)
    const { data } = await c.auth.signInWithOAuth({ provider: 'apple', options: { redirectTo: 'velmor://auth/callback', skipBrowserRedirect: true } })
    await testPost(s, '/apple', { error: 'server_error', error_description: 'Email already registered' })
    const location = new URL((await fetch(data.url!, { redirect: 'manual' })).headers.get('location')!)
    expect(location.searchParams.get('error')).toBe('server_error')
    expect(location.searchParams.get('error_description')).toBe('Email already registered')
  })

  it('refuses a code presented with another verifier', async () => {
    const a = client(s)
    const { data } = await a.auth.signInWithOAuth({ provider: 'apple', options: { redirectTo: 'velmor://auth/callback', skipBrowserRedirect: true } })
    await testPost(s, '/apple', { email: 'apple.two@example.com' })
    const code = new URL((await fetch(data.url!, { redirect: 'manual' })).headers.get('location')!).searchParams.get('code')!
    const b = client(s)
    await b.auth.signInWithOAuth({ provider: 'apple', options: { redirectTo: 'velmor://auth/callback', skipBrowserRedirect: true } })
    const wrong = await b.auth.exchangeCodeForSession(code)
    expect(wrong.error?.message).toBe('code challenge does not match previously saved code verifier')
  })
})

describe('second factor', () => {
  it('enrols, challenges and verifies a TOTP factor, raising the session to aal2', async () => {
    const { client: c, email } = await signedIn(s)
    const enrolled = await c.auth.mfa.enroll({ factorType: 'totp', issuer: 'Velmor', friendlyName: 'Authenticator' })
    expect(enrolled.error).toBeNull()
    const factor = enrolled.data!
    expect(factor.totp.uri).toContain('otpauth://totp/Velmor:')
    expect(factor.totp.qr_code).toMatch(/^data:image\/svg\+xml;utf-8,<svg/)
    const secret = factor.totp.secret
    expect((await c.auth.mfa.listFactors()).data?.totp).toHaveLength(0)

    const challenge = await c.auth.mfa.challenge({ factorId: factor.id })
    expect(challenge.error).toBeNull()
    const bad = await c.auth.mfa.verify({ factorId: factor.id, challengeId: challenge.data!.id, code: (await code(secret)) === '000000' ? '111111' : '000000' })
    expect(bad.error?.message).toBe('Invalid TOTP code entered')
    const good = await c.auth.mfa.verify({ factorId: factor.id, challengeId: challenge.data!.id, code: await code(secret) })
    expect(good.error).toBeNull()
    const aal = await c.auth.mfa.getAuthenticatorAssuranceLevel()
    expect(aal.data).toMatchObject({ currentLevel: 'aal2', nextLevel: 'aal2' })
    expect(aal.data?.currentAuthenticationMethods.map(methodOf)).toEqual(['totp', 'password'])
    expect((await c.auth.mfa.listFactors()).data?.totp.map((f) => f.status)).toEqual(['verified'])

    // A new password sign-in starts at aal1 and must step up before it may remove the factor.
    const other = client(s)
    await other.auth.signInWithPassword({ email, password: 'Passw0rd!' })
    expect((await other.auth.mfa.getAuthenticatorAssuranceLevel()).data).toMatchObject({ currentLevel: 'aal1', nextLevel: 'aal2' })
    const user = (await other.auth.getUser()).data.user!
    expect(user.factors?.[0]).toMatchObject({ factor_type: 'totp', status: 'verified' })
    expect((await other.auth.mfa.unenroll({ factorId: factor.id })).error?.message).toBe('AAL2 required to unenroll verified factor')
    expect((await c.auth.mfa.unenroll({ factorId: factor.id })).error).toBeNull()
    expect((await c.auth.mfa.listFactors()).data?.all).toHaveLength(0)
  })

  it('refuses a challenge for another user\'s factor and an expired challenge', async () => {
    const a = await signedIn(s)
    const b = await signedIn(s)
    const factor = (await a.client.auth.mfa.enroll({ factorType: 'totp', issuer: 'Velmor', friendlyName: 'Authenticator' })).data!
    expect((await b.client.auth.mfa.challenge({ factorId: factor.id })).error?.message).toBe('Factor not found')
    const challenge = (await a.client.auth.mfa.challenge({ factorId: factor.id })).data!
    await testPost(s, '/clock', { advance_seconds: 301 })
    const late = await a.client.auth.mfa.verify({ factorId: factor.id, challengeId: challenge.id, code: await code(factor.totp.secret) })
    expect(late.error?.code).toBe('mfa_challenge_expired')
  })
})
