import type { Context } from '../context.js'
import { empty, HttpError, json, type Router } from '../http.js'
import { createUser, findUserByEmail, normaliseEmail } from '../auth/accounts.js'
import { hashPassword } from '../auth/passwords.js'
import { totpCode } from '../auth/totp.js'
import { approveDeviceLink, siteUser } from '../site/routes.js'
import { checkObjectName, OBJECT_LIMIT, putObjectDirect } from '../storage/routes.js'

const bad = (message: string) => new HttpError(json(400, { error: message }))

function objectBody(value: unknown): Record<string, unknown> {
  if (value === undefined) return {}
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw bad('Expected a JSON object.')
  return value as Record<string, unknown>
}

/** Only mounted when the stand-in runs for tests: they read what was "sent" and play the other devices. */
export function testRoutes(ctx: Context, router: Router): void {
  router.on('GET', '/__test/mailbox', async (req) => json(200, { messages: ctx.mailbox.list(req.url.searchParams.get('email') ?? undefined) }))

  router.on('DELETE', '/__test/mailbox', async () => {
    ctx.mailbox.clear()
    return empty(204)
  })

  router.on('POST', '/__test/reset', async () => {
    await ctx.db.reset()
    await ctx.blobs.clear()
    ctx.mailbox.clear()
    ctx.appleOutcomes.length = 0
    ctx.clock.reset()
    ctx.attempts.reset()
    return empty(204)
  })

  router.on('POST', '/__test/users', async (req) => {
    const body = objectBody(await req.json())
    const email = normaliseEmail(body.email)
    if (!email || typeof body.password !== 'string' || body.password.length < 6) throw bad('email and a password of 6 or more characters are required')
    const confirmed = body.confirmed !== false
    const username = body.username
    if (username !== undefined && (typeof username !== 'string' || !/^[a-zA-Z0-9_]{3,20}$/.test(username))) throw bad('invalid username')
    const hash = await hashPassword(body.password)
    const user = await ctx.db.admin(async (tx) => {
      if (await findUserByEmail(tx, email)) throw new HttpError(json(409, { error: 'User already registered' }))
      const created = await createUser(tx, email, hash, 'email', {}, confirmed)
      if (username) await tx.query(`update public.profiles set username = $2 where id = $1`, [created.id, username])
      return created
    })
    return json(201, { id: user.id, email: user.email })
  })

  router.on('POST', '/__test/phone/approve-link', async (req) => {
    const phoneUser = await siteUser(ctx, req, true)
    const body = objectBody(await req.json())
    if (typeof body.qr !== 'string') throw bad('qr is required')
    let accountKey: Buffer | null = null
    if (body.account_key !== undefined && body.account_key !== null) {
      if (typeof body.account_key !== 'string') throw bad('account_key must be base64 text')
      accountKey = Buffer.from(body.account_key, 'base64')
      if (accountKey.toString('base64') !== body.account_key) throw bad('account_key must be canonical base64')
    }
    const keyId = typeof body.key_id === 'string' ? body.key_id : null
    return json(200, await approveDeviceLink(ctx, phoneUser, body.qr, accountKey, keyId))
  })

  router.on('POST', '/__test/apple', async (req) => {
    const body = objectBody(await req.json())
    const str = (v: unknown) => (typeof v === 'string' ? v : undefined)
    if (!str(body.email) && !str(body.error)) throw bad('email or error is required')
    ctx.appleOutcomes.push({ email: str(body.email), error: str(body.error), error_description: str(body.error_description) })
    return empty(204)
  })

  router.on('POST', '/__test/clock', async (req) => {
    const body = objectBody(await req.json())
    const seconds = body.advance_seconds
    if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) throw bad('advance_seconds must be a number of seconds, 0 or more')
    ctx.clock.advance(seconds)
    return json(200, { now: new Date(ctx.clock.nowMs()).toISOString() })
  })

  router.on('POST', '/__test/totp', async (req) => {
    const body = objectBody(await req.json())
    if (typeof body.secret !== 'string' || !/^[A-Z2-7]+=*$/i.test(body.secret)) throw bad('secret must be base32 text')
    return json(200, { code: totpCode(body.secret, ctx.clock.nowSeconds()) })
  })

  router.on('PUT', '/__test/storage/(?<bucket>[^/]+)/(?<path>.+)', async (req) => {
    const name = checkObjectName(req.params.path)
    const data = await req.body(OBJECT_LIMIT)
    await putObjectDirect(ctx, req.params.bucket!, name, req.header('content-type') ?? 'application/octet-stream', data)
    return json(200, { Key: `${req.params.bucket}/${name}` })
  })
}
