// Objects are served from the backend origin, where /auth lives: none of them may run as a page there.
import { randomUUID } from 'node:crypto'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Standin } from '../src/standin.js'
import { signedIn, site, start, type User } from './helpers.js'

let s: Standin
let alice: User
beforeAll(async () => {
  s = await start()
  alice = await signedIn(s)
})
afterAll(async () => {
  await s.stop()
})

/** 1x1 images as image tools write them. */
const images = {
  png: Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64'),
  jpeg: Buffer.from('/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////////////////////////////////////////////////////////////////////wgALCAABAAEBAREA/8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxA=', 'base64'),
  gif: Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64'),
  webp: Buffer.from('UklGRhoAAABXRUJQVlA4TA0AAAAvAAAAEAcQERGIiP4HAA==', 'base64'),
}
const html = Buffer.from('<!doctype html><script>fetch("/auth/v1/user")</script>')
const svg = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"><script>alert(document.domain)</script></svg>')

const publicUrl = (bucket: string, path: string) => `${s.backendOrigin}/storage/v1/object/public/${bucket}/${path}`

/** The pages' upload (a form with the file) or the native side's (the raw bytes). */
function upload(how: 'form' | 'raw', bucket: string, path: string, bytes: Buffer, type: string, method: 'POST' | 'PUT' = 'POST') {
  if (how === 'form' && method === 'POST') return alice.client.storage.from(bucket).upload(path, new Blob([new Uint8Array(bytes)], { type }), { upsert: true })
  if (how === 'form') return alice.client.storage.from(bucket).update(path, new Blob([new Uint8Array(bytes)], { type }))
  return fetch(`${s.backendOrigin}/storage/v1/object/${bucket}/${path}`, {
    method,
    headers: { Authorization: `Bearer ${alice.token}`, apikey: s.anonKey, 'Content-Type': type, 'x-upsert': 'true' },
    body: new Uint8Array(bytes),
  }).then(async (r) => ({ error: r.ok ? null : { message: ((await r.json()) as { message: string }).message } }))
}

function expectInert(res: Response, what: string) {
  expect([what, res.headers.get('x-content-type-options'), res.headers.get('content-security-policy')]).toEqual([what, 'nosniff', "default-src 'none'; sandbox"])
}

describe('covers', () => {
  it('takes JPEG, PNG, WebP and GIF by their bytes, whatever type is claimed, and serves them under that type', async () => {
    const cases: [string, Buffer, string, string][] = [
      ['png', images.png, 'image/png', 'image/png'],
      ['jpeg', images.jpeg, 'image/jpeg', 'image/jpeg'],
      ['gif', images.gif, 'image/gif', 'image/gif'],
      ['webp', images.webp, 'image/webp', 'image/webp'],
      ['png claimed as a page', images.png, 'text/html', 'image/png'],
      ['jpeg claimed as svg', images.jpeg, 'image/svg+xml', 'image/jpeg'],
    ]
    for (const how of ['form', 'raw'] as const) {
      for (const [what, bytes, claimed, served] of cases) {
        const path = `${alice.userId}/${randomUUID()}.img`
        expect([how, what, (await upload(how, 'covers', path, bytes, claimed)).error]).toEqual([how, what, null])
        const res = await fetch(publicUrl('covers', path))
        expect([how, what, res.status, res.headers.get('content-type')]).toEqual([how, what, 200, served])
        expectInert(res, `${how} ${what}`)
        expect(Buffer.from(await res.arrayBuffer()).equals(bytes)).toBe(true)
      }
    }
  })

  it('refuses pages, SVG and bytes that are no image, on a new cover and over an existing one', async () => {
    const existing = `${alice.userId}/${randomUUID()}.png`
    expect((await upload('form', 'covers', existing, images.png, 'image/png')).error).toBeNull()
    const cases: [string, Buffer, string][] = [
      ['html', html, 'text/html'],
      ['html claimed as png', html, 'image/png'],
      ['svg', svg, 'image/svg+xml'],
      ['svg claimed as jpeg', svg, 'image/jpeg'],
      ['random bytes', Buffer.from('not an image at all'), 'image/gif'],
      ['empty', Buffer.alloc(0), 'image/png'],
    ]
    for (const how of ['form', 'raw'] as const) {
      for (const [what, bytes, claimed] of cases) {
        const fresh = `${alice.userId}/${randomUUID()}.png`
        const created = await upload(how, 'covers', fresh, bytes, claimed)
        expect([how, what, created.error?.message]).toEqual([how, what, 'A cover must be a JPEG, PNG, WebP or GIF image'])
        expect([how, what, (await fetch(publicUrl('covers', fresh))).status]).toEqual([how, what, 404])
        const replaced = await upload(how, 'covers', existing, bytes, claimed, 'PUT')
        expect([how, what, 'over', replaced.error?.message]).toEqual([how, what, 'over', 'A cover must be a JPEG, PNG, WebP or GIF image'])
      }
    }
    const kept = await fetch(publicUrl('covers', existing))
    expect([kept.headers.get('content-type'), Buffer.from(await kept.arrayBuffer()).equals(images.png)]).toEqual(['image/png', true])
  })
})

describe('every bucket', () => {
  it('answers objects with nosniff and a sandbox, and never as a page', async () => {
    // Avatars come from the site, downloads from the test endpoints, tracks from the pages and the native side.
    const photo = new Blob([new Uint8Array(images.gif)], { type: 'image/gif' })
    const { avatar_path } = await site(s, alice).uploadAvatar(photo)
    await fetch(`${s.backendOrigin}/__test/storage/downloads/page.html`, { method: 'PUT', headers: { 'content-type': 'text/html' }, body: html })
    const track = `${alice.userId}/${randomUUID()}.mp3`
    const webCopy = `${alice.userId}/web/${randomUUID()}.mp3`
    expect((await upload('form', 'tracks', track, html, 'text/html')).error).toBeNull()
    expect((await upload('raw', 'tracks', webCopy, html, 'image/svg+xml')).error).toBeNull()
    const signed = async (path: string) => (await alice.client.storage.from('tracks').createSignedUrl(path, 60)).data!.signedUrl
    const cases: [string, () => Promise<Response>, string][] = [
      ['avatar', () => fetch(publicUrl('avatars', avatar_path)), 'image/gif'],
      ['download', () => fetch(publicUrl('downloads', 'page.html')), 'application/octet-stream'],
      ['track by signed URL', async () => fetch(await signed(track)), 'application/octet-stream'],
      ['track by range', async () => fetch(await signed(webCopy), { headers: { Range: 'bytes=0-3' } }), 'application/octet-stream'],
      ['track with the token', () => fetch(`${s.backendOrigin}/storage/v1/object/authenticated/tracks/${track}`, { headers: { Authorization: `Bearer ${alice.token}`, apikey: s.anonKey } }), 'application/octet-stream'],
    ]
    for (const [what, get, type] of cases) {
      const res = await get()
      expect([what, res.status < 300, res.headers.get('content-type')]).toEqual([what, true, type])
      expectInert(res, what)
    }
    // An audio file keeps its type: the media type is what the player goes by.
    const song = `${alice.userId}/${randomUUID()}.mp3`
    expect((await upload('form', 'tracks', song, Buffer.from('ID3 audio'), 'audio/mpeg')).error).toBeNull()
    expect((await fetch(await signed(song))).headers.get('content-type')).toBe('audio/mpeg')
  })

  it('refuses an avatar that is no image even from the test endpoints', async () => {
    const res = await fetch(`${s.backendOrigin}/__test/storage/avatars/${alice.userId}/x.svg`, { method: 'PUT', headers: { 'content-type': 'image/svg+xml' }, body: svg })
    expect(res.status).toBe(415)
    expect((await fetch(publicUrl('avatars', `${alice.userId}/x.svg`))).status).toBe(404)
  })
})
