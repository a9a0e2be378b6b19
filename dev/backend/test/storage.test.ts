import { randomBytes, randomUUID } from 'node:crypto'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Standin } from '../src/standin.js'
import { client, signedIn, start, testPost } from './helpers.js'

let s: Standin
let alice: Awaited<ReturnType<typeof signedIn>>
let bob: Awaited<ReturnType<typeof signedIn>>

beforeAll(async () => {
  s = await start()
  alice = await signedIn(s)
  bob = await signedIn(s)
})
afterAll(async () => {
  await s.stop()
})

/** The request the native side sends for an encrypted track or a web copy. */
function nativePost(path: string, token: string, body: Buffer, contentType: string, upsert: boolean) {
  return fetch(`${s.backendOrigin}/storage/v1/object/tracks/${path}`, {
    method: 'POST',
    headers: {
      Authorization: `Bearer ${token}`,
      apikey: s.anonKey,
      'Content-Type': contentType,
      'Content-Length': String(body.length),
      'x-upsert': String(upsert),
    },
    body: new Uint8Array(body),
  })
}

describe('object posts from the native side', () => {
  it('stores an encrypted track once and refuses a second post to the same path', async () => {
    const path = `${alice.userId}/${randomUUID()}.velm`
    const body = randomBytes(1000)
    const first = await nativePost(path, alice.token, body, 'application/octet-stream', false)
    expect(first.status).toBe(200)
    expect(await first.json()).toMatchObject({ Key: `tracks/${path}` })
    const second = await nativePost(path, alice.token, body, 'application/octet-stream', false)
    expect(second.status).toBe(409)
    expect(await second.json()).toMatchObject({ statusCode: '409', error: 'Duplicate' })
    const { data } = await alice.client.storage.from('tracks').download(path)
    expect(Buffer.from(await data!.arrayBuffer()).equals(body)).toBe(true)
  })

  it('replaces a web copy with x-upsert true and keeps its media type', async () => {
    const path = `${alice.userId}/web/${randomUUID()}.mp3`
    expect((await nativePost(path, alice.token, Buffer.from('one'), 'audio/mpeg', true)).status).toBe(200)
    expect((await nativePost(path, alice.token, Buffer.from('second'), 'audio/mpeg', true)).status).toBe(200)
    const url = (await alice.client.storage.from('tracks').createSignedUrl(path, 3600)).data!.signedUrl
    const res = await fetch(url)
    expect(res.headers.get('content-type')).toBe('audio/mpeg')
    expect(await res.text()).toBe('second')
  })

  it('refuses posts into another user\'s folder, without a token and with a bad one', async () => {
    const path = `${alice.userId}/${randomUUID()}.velm`
    const foreign = await nativePost(path, bob.token, Buffer.from('x'), 'application/octet-stream', false)
    expect(foreign.status).toBe(403)
    expect(await foreign.text()).toContain('row-level security')
    const anon = await nativePost(path, s.anonKey, Buffer.from('x'), 'application/octet-stream', false)
    expect(anon.status).toBe(403)
    const bad = await nativePost(path, 'not-a-token', Buffer.from('x'), 'application/octet-stream', false)
    expect(bad.status).toBe(401)
    expect((await alice.client.storage.from('tracks').exists(path)).data).toBe(false)
  })
})

describe('signed URLs and byte ranges', () => {
  const body = Buffer.from(Array.from({ length: 100 }, (_, i) => i))
  let path: string

  beforeAll(async () => {
    path = `${alice.userId}/${randomUUID()}.mp3`
    const { error } = await alice.client.storage.from('tracks').upload(path, new Blob([body], { type: 'audio/mpeg' }))
    expect(error).toBeNull()
  })

  it('serves the object under its download name, whole and by one range', async () => {
    const signed = await alice.client.storage.from('tracks').createSignedUrl(path, 60, { download: 'My Song.mp3' })
    expect(signed.error).toBeNull()
    const whole = await fetch(signed.data!.signedUrl)
    expect(whole.status).toBe(200)
    expect(whole.headers.get('content-disposition')).toBe(`attachment; filename="My Song.mp3"; filename*=UTF-8''My%20Song.mp3`)
    expect(whole.headers.get('content-type')).toBe('audio/mpeg')
    expect(Buffer.from(await whole.arrayBuffer()).equals(body)).toBe(true)

    const cases: [string, number, string | null, number[]][] = [
      ['bytes=10-19', 206, 'bytes 10-19/100', [10, 19]],
      ['bytes=90-', 206, 'bytes 90-99/100', [90, 99]],
      ['bytes=-5', 206, 'bytes 95-99/100', [95, 99]],
      ['bytes=95-500', 206, 'bytes 95-99/100', [95, 99]],
      ['bytes=100-', 416, 'bytes */100', []],
      ['bytes=0-1,5-6', 200, null, [0, 99]],
    ]
    for (const [range, status, contentRange, span] of cases) {
      const res = await fetch(signed.data!.signedUrl, { headers: { Range: range } })
      expect([range, res.status]).toEqual([range, status])
      expect(res.headers.get('content-range')).toBe(contentRange)
      const got = Buffer.from(await res.arrayBuffer())
      if (status !== 416) expect(got.equals(body.subarray(span[0]!, span[1]! + 1))).toBe(true)
    }
  })

  it('refuses a signed URL once its lifetime is over, and one whose path was changed', async () => {
    const url = (await alice.client.storage.from('tracks').createSignedUrl(path, 60)).data!.signedUrl
    const other = url.replace(path, `${alice.userId}/${randomUUID()}.mp3`)
    expect((await fetch(other)).status).toBe(400)
    await testPost(s, '/clock', { advance_seconds: 61 })
    const late = await fetch(url)
    expect(late.status).toBe(400)
    expect(await late.json()).toMatchObject({ error: 'InvalidJWT' })
  })

  it('signs only objects the caller may read: own ones and shared tracks', async () => {
    const fresh = await signedIn(s)
    expect((await bob.client.storage.from('tracks').createSignedUrl(path, 3600)).error?.message).toBe('Object not found')
    const trackId = randomUUID()
    const { error } = await alice.client.from('tracks').insert({ id: trackId, user_id: alice.userId, title: 'Shared', file_size: 100, storage_path: path, original_filename: 'a.mp3' })
    expect(error).toBeNull()
    await s.sql(`insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status) values ($1, $2, $3, 'accepted')`, [trackId, alice.userId, fresh.userId])
    const shared = await fresh.client.storage.from('tracks').createSignedUrl(path, 21600)
    expect(shared.error).toBeNull()
    expect((await fetch(shared.data!.signedUrl)).status).toBe(200)

    const many = await fresh.client.storage.from('tracks').createSignedUrls([path, `${alice.userId}/missing.mp3`], 3600)
    expect(many.data?.map((d) => d.signedUrl !== null)).toEqual([true, false])
    expect(many.data?.[1]?.error).toBe('Either the object does not exist or you do not have access to it')
  })
})

describe('removal and public buckets', () => {
  // Covers are taken only as images, by their bytes.
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64')

  it('removes a list of paths, leaving other users\' objects alone', async () => {
    const mine = [`${bob.userId}/${randomUUID()}.jpg`, `${bob.userId}/${randomUUID()}.jpg`]
    for (const p of mine) expect((await bob.client.storage.from('covers').upload(p, png, { contentType: 'image/png' })).error).toBeNull()
    const theirs = `${alice.userId}/${randomUUID()}.jpg`
    await alice.client.storage.from('covers').upload(theirs, png, { contentType: 'image/png' })
    const removed = await bob.client.storage.from('covers').remove([...mine, theirs, `${bob.userId}/never-there.jpg`])
    expect(removed.error).toBeNull()
    expect(removed.data?.map((o) => o.name).sort()).toEqual([...mine].sort())
    expect((await fetch(alice.client.storage.from('covers').getPublicUrl(theirs).data.publicUrl)).status).toBe(200)
    expect((await fetch(bob.client.storage.from('covers').getPublicUrl(mine[0]!).data.publicUrl)).status).toBe(404)
  })

  it('reads public objects without a key, never private ones', async () => {
    const cover = `${alice.userId}/${randomUUID()}.png`
    await alice.client.storage.from('covers').upload(cover, new Blob([new Uint8Array(png)], { type: 'image/png' }), { upsert: true })
    const res = await fetch(`${s.backendOrigin}/storage/v1/object/public/covers/${cover}`)
    expect(res.status).toBe(200)
    expect(res.headers.get('content-type')).toBe('image/png')
    const track = `${alice.userId}/${randomUUID()}.velm`
    await nativePost(track, alice.token, Buffer.from('secret'), 'application/octet-stream', false)
    expect((await fetch(`${s.backendOrigin}/storage/v1/object/public/tracks/${track}`)).status).toBe(404)
    expect((await client(s).storage.from('tracks').download(track)).error).not.toBeNull()
  })

  it('keeps writes to the avatars and downloads buckets for the site', async () => {
    const put = await bob.client.storage.from('avatars').upload(`${bob.userId}/me.png`, png, { contentType: 'image/png' })
    expect(put.error?.message).toContain('row-level security')
    const manifest = await fetch(`${s.backendOrigin}/__test/storage/downloads/latest.json`, { method: 'PUT', headers: { 'content-type': 'application/json' }, body: '{"version":"1.0.0"}' })
    expect(manifest.status).toBe(200)
    expect(await (await fetch(`${s.backendOrigin}/storage/v1/object/public/downloads/latest.json`)).json()).toEqual({ version: '1.0.0' })
  })

  it('refuses object names that step out of their folder', async () => {
    const res = await fetch(`${s.backendOrigin}/storage/v1/object/tracks/${alice.userId}%2F..%2Fx.velm`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${alice.token}`, apikey: s.anonKey, 'Content-Type': 'application/octet-stream' },
      body: 'x',
    })
    expect(res.status).toBe(400)
  })
})

describe('objects belong to their owner\'s folder', () => {
  // Alice's encrypted track and its plaintext web copy, at the paths anyone can predict.
  let trackId: string
  let cipherPath: string
  let webPath: string
  beforeAll(async () => {
    trackId = randomUUID()
    cipherPath = `${alice.userId}/${trackId}.velm`
    webPath = `${alice.userId}/web/${trackId}.mp3`
    expect((await nativePost(cipherPath, alice.token, Buffer.from('cipher'), 'application/octet-stream', false)).status).toBe(200)
    expect((await nativePost(webPath, alice.token, Buffer.from('plain audio'), 'audio/mpeg', false)).status).toBe(200)
    const { error } = await alice.client.from('tracks').insert({
      id: trackId, user_id: alice.userId, title: 'Private', file_size: 6, storage_path: cipherPath,
      original_filename: 'a.mp3', encryption_version: 1, web_storage_path: webPath,
    })
    expect(error).toBeNull()
  })

  async function reads(who: typeof bob, path: string): Promise<boolean> {
    const download = await who.client.storage.from('tracks').download(path)
    const signed = await who.client.storage.from('tracks').createSignedUrl(path, 60)
    expect(download.error === null).toBe(signed.error === null)
    return download.error === null
  }

  it('refuses a track row that names objects outside the caller\'s own folder', async () => {
    const cases: [string, Record<string, unknown>][] = [
      ['storage_path', { storage_path: cipherPath }],
      ['web_storage_path', { storage_path: `${bob.userId}/${randomUUID()}.mp3`, web_storage_path: webPath }],
      ['no folder', { storage_path: `${trackId}.velm` }],
    ]
    for (const [what, paths] of cases) {
      const row = { id: randomUUID(), user_id: bob.userId, title: 'Stolen', file_size: 6, original_filename: 'a.mp3', ...paths }
      const { error } = await bob.client.from('tracks').insert(row)
      expect([what, error?.message]).toEqual([what, expect.stringContaining('row-level security')])
    }
    const own = { id: randomUUID(), user_id: bob.userId, title: 'Mine', file_size: 6, original_filename: 'a.mp3', storage_path: `${bob.userId}/${randomUUID()}.mp3` }
    expect((await bob.client.from('tracks').insert(own)).error).toBeNull()
    const moved = await bob.client.from('tracks').update({ web_storage_path: webPath }).eq('id', own.id).select('id')
    expect(moved.error?.message).toContain('row-level security')
    expect([await reads(bob, cipherPath), await reads(bob, webPath)]).toEqual([false, false])
  })

  it('does not open another user\'s objects through a row of the reader\'s own, however it got there', async () => {
    const mallory = await signedIn(s)
    await s.sql(
      `insert into public.tracks (user_id, title, file_size, storage_path, web_storage_path, original_filename) values ($1, 'x', 1, $2, $3, 'x')`,
      [mallory.userId, cipherPath, webPath],
    )
    expect([await reads(mallory, cipherPath), await reads(mallory, webPath)]).toEqual([false, false])
  })

  it('opens them to a recipient while the share lasts, and not after it is revoked, whatever grant is left', async () => {
    const friend = await signedIn(s)
    const [share] = await s.sql<{ id: string }>(
      `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status) values ($1, $2, $3, 'accepted') returning id`,
      [trackId, alice.userId, friend.userId],
    )
    expect([await reads(friend, cipherPath), await reads(friend, webPath)]).toEqual([true, true])
    await s.sql(`delete from public.track_user_shares where id = $1`, [share!.id])
    expect([await reads(friend, cipherPath), await reads(friend, webPath)]).toEqual([false, false])

    await s.sql(
      `insert into public.track_key_grants (track_id, file_id, recipient_user_id, recipient_key_id, wrapped_key, granter_user_id) values ($1, $2, $3, $4, 'AAAA', $5)`,
      [trackId, randomUUID(), friend.userId, randomUUID(), alice.userId],
    )
    // A key grant is no share: the file it unlocks stays shut once the owner took the share back.
    expect([await reads(friend, cipherPath), await reads(friend, webPath)]).toEqual([false, false])
  })
})
