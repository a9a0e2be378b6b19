// What a web page in the user's browser, or a host name rebound to 127.0.0.1, can reach of the stand-in.
import { request } from 'node:http'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import WebSocket from 'ws'
import type { Standin } from '../src/standin.js'
import { start } from './helpers.js'

const PAGES = 'app://localhost'

let s: Standin
beforeAll(async () => {
  s = await start()
})
afterAll(async () => {
  await s.stop()
})

interface Answer {
  status: number
  headers: Record<string, string | string[] | undefined>
  body: string
}

/** A request with headers fetch() will not send as given (Host). */
function raw(origin: string, path: string, options: { method?: string; headers?: Record<string, string>; body?: string } = {}): Promise<Answer> {
  const url = new URL(path, origin)
  return new Promise((resolve, reject) => {
    const req = request(url, { method: options.method ?? 'GET', headers: options.headers }, (res) => {
      const chunks: Buffer[] = []
      res.on('data', (c: Buffer) => chunks.push(c))
      res.on('end', () => resolve({ status: res.statusCode!, headers: res.headers, body: Buffer.concat(chunks).toString() }))
    })
    req.on('error', reject)
    req.end(options.body)
  })
}

function upgrade(s: Standin, headers: Record<string, string>): Promise<number> {
  const url = `${s.backendOrigin.replace('http', 'ws')}/realtime/v1/websocket?apikey=${s.anonKey}&vsn=1.0.0`
  return new Promise((resolve) => {
    const ws = new WebSocket(url, { headers })
    ws.on('open', () => {
      ws.close()
      resolve(101)
    })
    ws.on('unexpected-response', (req, res) => {
      resolve(res.statusCode ?? 0)
      req.destroy()
    })
    ws.on('error', () => resolve(0))
  })
}

describe('origins', () => {
  it('lets only the pages and the stand-in\'s own origins read answers, and refuses preflights from any other', async () => {
    const own = s.backendOrigin
    const cases: [string, string | undefined, number, string | undefined][] = [
      ['the pages', PAGES, 200, PAGES],
      ['the backend itself', own, 200, own],
      ['a web site', 'https://evil.example', 403, undefined],
      ['a page on another loopback port', 'http://127.0.0.1:8080', 403, undefined],
      ['a sandboxed or file page', 'null', 403, undefined],
      ['a program that sends no origin', undefined, 200, undefined],
    ]
    for (const [who, origin, status, allowed] of cases) {
      const headers = origin ? { Origin: origin } : undefined
      const get = await fetch(`${s.backendOrigin}/auth/v1/health`, { headers })
      expect([who, get.status, get.headers.get('access-control-allow-origin') ?? undefined]).toEqual([who, status, allowed])
      const preflight = await fetch(`${s.siteOrigin}/api/notifications`, {
        method: 'OPTIONS',
        headers: { ...headers, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization' },
      })
      expect([who, 'preflight', preflight.status < 300 ? 'allowed' : 'refused', preflight.headers.get('access-control-allow-origin') ?? undefined])
        .toEqual([who, 'preflight', status === 200 ? 'allowed' : 'refused', allowed])
    }
  })

  it('does not act on a form a web page posts, nor on its websocket', async () => {
    const email = 'csrf@example.com'
    const posted = await fetch(`${s.backendOrigin}/auth/v1/signup?apikey=${s.anonKey}`, {
      method: 'POST',
      headers: { Origin: 'https://evil.example', 'Content-Type': 'text/plain' },
      body: JSON.stringify({ email, password: 'Passw0rd!' }),
    })
    expect(posted.status).toBe(403)
    expect(await posted.text()).toContain('https://evil.example')
    expect(await s.sql(`select 1 from auth.users where email = $1`, [email])).toHaveLength(0)
    expect(await upgrade(s, { Origin: 'https://evil.example' })).toBe(403)
    expect(await upgrade(s, { Origin: PAGES })).toBe(101)
  })
})

describe('host names', () => {
  it('answers only for its own address and port, on every route and on the websocket', async () => {
    const port = (o: string) => new URL(o).port
    const cases: [string, string, string, number][] = [
      ['backend by address', s.backendOrigin, `127.0.0.1:${port(s.backendOrigin)}`, 200],
      ['backend by name', s.backendOrigin, `localhost:${port(s.backendOrigin)}`, 200],
      ['site by address', s.siteOrigin, `127.0.0.1:${port(s.siteOrigin)}`, 200],
      ['a rebound name', s.backendOrigin, `evil.example:${port(s.backendOrigin)}`, 421],
      ['a rebound name on the site', s.siteOrigin, `evil.example:${port(s.siteOrigin)}`, 421],
      ['the other server\'s port', s.backendOrigin, `127.0.0.1:${port(s.siteOrigin)}`, 421],
      ['no port', s.backendOrigin, '127.0.0.1', 421],
    ]
    for (const [what, origin, host, status] of cases) {
      const path = origin === s.siteOrigin ? '/api/notifications' : '/__test/mailbox'
      const got = await raw(origin, path, { headers: { Host: host } })
      // The site answers 401 to a call without a token, which is an answer all the same.
      expect([what, got.status === 401 ? 200 : got.status]).toEqual([what, status])
      if (status === 421) expect(got.body).toContain('answers only')
    }
    for (const [method, path] of [['POST', '/__test/reset'], ['POST', '/__test/users'], ['GET', '/rest/v1/tracks'], ['OPTIONS', '/auth/v1/token']] as const) {
      const body = method === 'POST' ? '{}' : undefined
      const got = await raw(s.backendOrigin, path, { method, headers: { Host: `evil.example:${port(s.backendOrigin)}`, 'Content-Type': 'application/json' }, body })
      expect([method, path, got.status]).toEqual([method, path, 421])
    }
    expect(await upgrade(s, { Host: `evil.example:${port(s.backendOrigin)}` })).toBe(421)
  })
})
