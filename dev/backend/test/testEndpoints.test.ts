import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { startStandin, type Standin } from '../src/standin.js'
import { client, mailbox, start, testPost } from './helpers.js'

let s: Standin
let plain: Standin
beforeAll(async () => {
  ;[s, plain] = await Promise.all([start(), startStandin({ backendPort: 0, sitePort: 0, log: () => {} })])
})
afterAll(async () => {
  await Promise.all([s.stop(), plain.stop()])
})

describe('test endpoints', () => {
  it('are absent unless asked for', async () => {
    const routes = [['GET', '/__test/mailbox'], ['DELETE', '/__test/mailbox'], ['POST', '/__test/reset'], ['POST', '/__test/users'], ['POST', '/__test/apple'], ['PUT', '/__test/storage/downloads/x.json']]
    for (const [method, path] of routes) {
      expect([method, path, (await fetch(`${plain.backendOrigin}${path}`, { method, body: method === 'GET' ? undefined : '{}' })).status]).toEqual([method, path, 404])
    }
  })

  it('offers no Apple sign-in form, and its callback hands out no session', async () => {
    const authorize = (standin: Standin) => fetch(`${standin.backendOrigin}/auth/v1/authorize?provider=apple&redirect_to=velmor://auth/callback`, { redirect: 'manual' })
    expect((await authorize(s)).status).toBe(200)

    // An existing account, and the address typed into the form, if one is offered.
    const email = 'victim@example.com'
    expect((await fetch(`${plain.backendOrigin}/auth/v1/signup`, { method: 'POST', headers: { apikey: plain.anonKey }, body: JSON.stringify({ email, password: 'Passw0rd!' }) })).status).toBe(200)
    const offered = await authorize(plain)
    const body = await offered.text()
    const state = /name="state" value="([^"]+)"/.exec(body)?.[1] ?? 'none'
    const callback = await fetch(`${plain.backendOrigin}/auth/v1/callback?state=${state}&email=${email}`, { redirect: 'manual' })
    expect([offered.status, body.includes('<form'), callback.status, callback.headers.get('location')]).toEqual([400, false, 400, null])
    expect(body).toContain('provider is not enabled')
    expect(await plain.sql(`select 1 from auth.sessions`)).toHaveLength(0)
    expect(await plain.sql(`select 1 from auth.flow_state`)).toHaveLength(0)
  })

  it('reset forgets accounts, rows, objects and mail', async () => {
    const email = 'gone@example.com'
    await client(s).auth.signUp({ email, password: 'Passw0rd!' })
    expect(await mailbox(s, email)).toHaveLength(1)
    expect((await fetch(`${s.backendOrigin}/__test/storage/downloads/latest.json`, { method: 'PUT', body: '{}' })).status).toBe(200)
    expect((await testPost(s, '/reset', {})).status).toBe(204)
    expect(await mailbox(s, email)).toHaveLength(0)
    expect((await fetch(`${s.backendOrigin}/storage/v1/object/public/downloads/latest.json`)).status).toBe(404)
    expect((await s.sql('select id from auth.users')).length).toBe(0)
    const again = await client(s).auth.signUp({ email, password: 'Passw0rd!' })
    expect(again.error).toBeNull()
  })
})
