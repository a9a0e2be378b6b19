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
    for (const [method, path] of [['GET', '/__test/mailbox'], ['POST', '/__test/reset'], ['POST', '/__test/users']]) {
      expect([path, (await fetch(`${plain.backendOrigin}${path}`, { method })).status]).toEqual([path, 404])
    }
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
