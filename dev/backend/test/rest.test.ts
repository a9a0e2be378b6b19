import { randomUUID } from 'node:crypto'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Standin } from '../src/standin.js'
import { client, restHeaders, signedIn, start, type Client } from './helpers.js'

let s: Standin
let alice: Awaited<ReturnType<typeof signedIn>>
let bob: Awaited<ReturnType<typeof signedIn>>

beforeAll(async () => {
  s = await start()
  alice = await signedIn(s, 'alice')
  bob = await signedIn(s, 'bob')
})
afterAll(async () => {
  await s.stop()
})

function track(userId: string, extra: Record<string, unknown> = {}): Record<string, unknown> & { id: string; title: string } {
  const id = randomUUID()
  return {
    id,
    user_id: userId,
    title: `Track ${id.slice(0, 4)}`,
    artist: 'Artist',
    file_size: 1000,
    storage_path: `${userId}/${id}.mp3`,
    original_filename: 'song.mp3',
    format: 'MP3',
    ...extra,
  }
}

async function insertTracks(c: Client, rows: Record<string, unknown>[]) {
  const { error } = await c.from('tracks').insert(rows)
  expect(error).toBeNull()
}

describe('tables over REST', () => {
  it('inserts a track and reads it back with the columns asked for, and only the owner sees it', async () => {
    const row = track(alice.userId, { content_hash: 'p1:abcd' })
    await insertTracks(alice.client, [row])
    const { data, error, status } = await alice.client.from('tracks').select('id, title, is_public, view_count, created_at').eq('id', row.id).maybeSingle()
    expect(error).toBeNull()
    expect(status).toBe(200)
    expect(Object.keys(data!)).toEqual(['id', 'title', 'is_public', 'view_count', 'created_at'])
    expect(data).toMatchObject({ id: row.id, title: row.title, is_public: false, view_count: 0 })
    expect(Number.isNaN(Date.parse(data!.created_at as string))).toBe(false)

    const other = await bob.client.from('tracks').select('id').eq('id', row.id).maybeSingle()
    expect(other).toMatchObject({ data: null, error: null })
    const anon = await client(s).from('tracks').select('id')
    expect(anon).toMatchObject({ data: [], error: null })
  })

  it('filters with eq, in, gte and lte, orders, limits and reads at most or exactly one row', async () => {
    const rows = [1, 2, 3, 4].map((n) => track(alice.userId, { title: `Ordered ${n}`, year: 2000 + n, album: 'Filters' }))
    await insertTracks(alice.client, rows)
    const c = alice.client
    const inList = await c.from('tracks').select('title').in('id', [rows[0]!.id, rows[2]!.id]).order('title')
    expect(inList.data).toEqual([{ title: 'Ordered 1' }, { title: 'Ordered 3' }])
    const range = await c.from('tracks').select('year').eq('album', 'Filters').gte('year', 2002).lte('year', 2003).order('year', { ascending: false })
    expect(range.data).toEqual([{ year: 2003 }, { year: 2002 }])
    const limited = await c.from('tracks').select('title').eq('album', 'Filters').order('year', { ascending: false }).limit(1)
    expect(limited.data).toEqual([{ title: 'Ordered 4' }])

    const none = await c.from('tracks').select('id').eq('id', randomUUID()).single()
    expect(none.error?.code).toBe('PGRST116')
    expect(none.status).toBe(406)
    const many = await c.from('tracks').select('id').eq('album', 'Filters').maybeSingle()
    expect(many.error?.code).toBe('PGRST116')
    const one = await c.from('tracks').select('title').eq('id', rows[1]!.id).single()
    expect(one.data).toEqual({ title: 'Ordered 2' })
  })

  it('matches in-lists value for value, whatever the values hold, and refuses a value of the wrong type', async () => {
    const awkward = ['a "quoted" one', 'comma, here', 'back\\slash', '{braces}', 'NULL', '']
    const rows = [...awkward, 'Listed plain'].map((title) => track(alice.userId, { title, album: 'Lists' }))
    await insertTracks(alice.client, rows)
    const c = alice.client
    const titles = (r: { data: { title: string }[] | null }) => r.data?.map((t) => t.title).sort()
    expect(titles(await c.from('tracks').select('title').eq('album', 'Lists').in('title', awkward))).toEqual([...awkward].sort())
    expect(titles(await c.from('tracks').select('title').eq('album', 'Lists').not('title', 'in', `(${awkward.map((t) => JSON.stringify(t)).join(',')})`))).toEqual(['Listed plain'])
    expect(titles(await c.from('tracks').select('title').eq('album', 'Lists').in('title', []))).toEqual([])
    // Another user's rows stay out of the list's answer.
    expect(titles(await bob.client.from('tracks').select('title').in('id', rows.map((r) => r.id)))).toEqual([])
    const wrong = await c.from('tracks').select('id').in('id', [rows[0]!.id, 'not-a-uuid'])
    expect(wrong.error?.code).toBe('22P02')
    expect(wrong.status).toBe(400)
  })

  it('counts exactly without rows and reports the total in Content-Range', async () => {
    await insertTracks(bob.client, [track(bob.userId), track(bob.userId), track(bob.userId)])
    const counted = await bob.client.from('tracks').select('id', { count: 'exact', head: true })
    expect(counted).toMatchObject({ count: 3, data: null, error: null })
    const res = await fetch(`${s.backendOrigin}/rest/v1/tracks?select=id&limit=2`, { headers: { ...restHeaders(s, bob.token), Prefer: 'count=exact' } })
    expect(res.status).toBe(206)
    expect(res.headers.get('content-range')).toBe('0-1/3')
  })

  it('updates and deletes only the caller\'s rows', async () => {
    const mine = track(alice.userId)
    await insertTracks(alice.client, [mine])
    const stolen = await bob.client.from('tracks').update({ title: 'Mine now' }).eq('id', mine.id).select()
    expect(stolen).toMatchObject({ data: [], error: null })
    const updated = await alice.client.from('tracks').update({ content_hash: 'k1:' + 'a'.repeat(64) }).eq('id', mine.id).select('content_hash').single()
    expect(updated.data).toEqual({ content_hash: 'k1:' + 'a'.repeat(64) })
    const cleared = await alice.client.from('tracks').update({ web_storage_path: null, web_enabled_at: null }).eq('id', mine.id)
    expect(cleared).toMatchObject({ error: null, status: 204 })

    await bob.client.from('tracks').delete().eq('id', mine.id)
    expect((await alice.client.from('tracks').select('id').eq('id', mine.id)).data).toHaveLength(1)
    expect((await alice.client.from('tracks').delete().eq('id', mine.id)).error).toBeNull()
    expect((await alice.client.from('tracks').select('id').eq('id', mine.id)).data).toHaveLength(0)
  })

  it('refuses rows written for another user, columns the pages may not write and unknown columns', async () => {
    const forged = await bob.client.from('tracks').insert(track(alice.userId))
    expect(forged.error?.code).toBe('42501')
    expect(forged.status).toBe(403)
    const counters = await alice.client.from('tracks').insert({ ...track(alice.userId), view_count: 99 })
    expect(counters.error?.code).toBe('42501')
    const unknown = await alice.client.from('tracks').select('id, no_such_column')
    expect(unknown.error?.code).toBe('42703')
    expect(unknown.status).toBe(400)
    const table = await alice.client.from('no_such_table').select('*')
    expect(table.error?.code).toBe('PGRST205')
    const unfiltered = await alice.client.from('tracks').delete()
    expect(unfiltered.error?.code).toBe('21000')
    expect((await alice.client.from('tracks').select('id', { count: 'exact', head: true })).count).toBeGreaterThan(0)
  })

  it('binds values and checks names, so request text never becomes SQL', async () => {
    const hostile = "x'); delete from tracks; --"
    const res = await alice.client.from('tracks').select('id').eq('title', hostile)
    expect(res).toMatchObject({ data: [], error: null })
    const names = await fetch(`${s.backendOrigin}/rest/v1/tracks?select=id,title);drop%20table%20tracks;--`, { headers: restHeaders(s, alice.token) })
    expect(names.status).toBe(400)
    const column = await fetch(`${s.backendOrigin}/rest/v1/tracks?${encodeURIComponent('id" or 1=1 --')}=eq.x`, { headers: restHeaders(s, alice.token) })
    expect(column.status).toBe(400)
    const order = await fetch(`${s.backendOrigin}/rest/v1/tracks?order=${encodeURIComponent('(select 1)')}`, { headers: restHeaders(s, alice.token) })
    expect(order.status).toBe(400)
    expect((await alice.client.from('tracks').select('id', { count: 'exact', head: true })).count).toBeGreaterThan(0)
  })

  it('refuses a bad token, a missing key and an operator it does not know', async () => {
    const bad = await fetch(`${s.backendOrigin}/rest/v1/tracks?select=id`, { headers: { apikey: s.anonKey, authorization: 'Bearer abc.def.ghi' } })
    expect(bad.status).toBe(401)
    expect(((await bad.json()) as { code: string }).code).toBe('PGRST301')
    const nokey = await fetch(`${s.backendOrigin}/rest/v1/tracks?select=id`)
    expect(nokey.status).toBe(401)
    const op = await fetch(`${s.backendOrigin}/rest/v1/tracks?select=id&title=cs.{x}`, { headers: restHeaders(s, alice.token) })
    expect(op.status).toBe(400)
  })
})

describe('upserts on the conflict keys', () => {
  it('a second upsert of the key row replaces the key columns of the first', async () => {
    const first = { user_id: alice.userId, key_id: randomUUID(), key_version: 1, public_key: 'A'.repeat(43) + '=', recovery_salt: 'c2FsdA==', recovery_wrapped_account_key: 'd3JhcA==' }
    expect((await alice.client.from('user_keys').upsert(first, { onConflict: 'user_id' })).error).toBeNull()
    const second = { ...first, key_id: randomUUID(), public_key: 'B'.repeat(43) + '=' }
    expect((await alice.client.from('user_keys').upsert(second, { onConflict: 'user_id' })).error).toBeNull()
    const { data } = await alice.client.from('user_keys').select('key_id, public_key').eq('user_id', alice.userId).maybeSingle()
    expect(data).toEqual({ key_id: second.key_id, public_key: second.public_key })
    const update = await alice.client.from('user_keys').update({ public_key: 'C'.repeat(43) + '=' }).eq('user_id', alice.userId).eq('key_id', first.key_id)
    expect(update.error).toBeNull()
    expect((await alice.client.from('user_keys').select('public_key').eq('user_id', alice.userId).single()).data?.public_key).toBe(second.public_key)
    expect((await bob.client.from('user_keys').select('key_id').eq('user_id', alice.userId).limit(1)).data).toEqual([])
  })

  it('grant rows merge on track and recipient, in slices of up to 100 rows', async () => {
    const t = track(alice.userId, { encryption_version: 1, file_id: randomUUID(), key_id: randomUUID(), wrapped_file_key: 'x'.repeat(80) })
    await insertTracks(alice.client, [t])
    const recipients = await s.sql<{ id: string }>(
      `insert into auth.users (email) select 'grant' || g || '-' || $1 || '@example.com' from generate_series(1, 250) g returning id`,
      [Date.now()],
    )
    const rows = recipients.map((r) => ({ track_id: t.id, file_id: t.file_id, recipient_user_id: r.id, recipient_key_id: randomUUID(), wrapped_key: 'a'.repeat(124), granter_user_id: alice.userId }))
    for (let i = 0; i < rows.length; i += 100) {
      const { error } = await alice.client.from('track_key_grants').upsert(rows.slice(i, i + 100), { onConflict: 'track_id,recipient_user_id' })
      expect(error).toBeNull()
    }
    const again = rows.slice(0, 100).map((r) => ({ ...r, wrapped_key: 'b'.repeat(124) }))
    expect((await alice.client.from('track_key_grants').upsert(again, { onConflict: 'track_id,recipient_user_id' })).error).toBeNull()
    const total = await alice.client.from('track_key_grants').select('id', { count: 'exact', head: true }).eq('track_id', t.id)
    expect(total.count).toBe(250)
    const replaced = await alice.client.from('track_key_grants').select('id', { count: 'exact', head: true }).eq('track_id', t.id).eq('wrapped_key', 'b'.repeat(124))
    expect(replaced.count).toBe(100)

    const notOwner = await bob.client.from('track_key_grants').upsert({ ...rows[0]!, granter_user_id: bob.userId }, { onConflict: 'track_id,recipient_user_id' })
    expect(notOwner.error?.code).toBe('42501')
  })
})

describe('remote procedures and embedded reads', () => {
  it('answers the rows of each procedure with its argument keys, for the caller only', async () => {
    const shared = track(alice.userId, { title: 'Shared one', encryption_version: 1, file_id: randomUUID(), key_id: randomUUID(), wrapped_file_key: 'w'.repeat(80) })
    const hidden = track(alice.userId, { title: 'Not shared' })
    await insertTracks(alice.client, [shared, hidden])
    await bob.client.from('user_keys').upsert({ user_id: bob.userId, key_id: randomUUID(), public_key: 'P'.repeat(43) + '=' }, { onConflict: 'user_id' })
    const [share] = await s.sql<{ id: string }>(
      `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status) values ($1, $2, $3, 'accepted') returning id`,
      [shared.id, alice.userId, bob.userId],
    )

    const accessible = await bob.client.rpc('get_accessible_tracks', { p_track_ids: [shared.id, hidden.id] })
    expect(accessible.error).toBeNull()
    expect(accessible.data).toHaveLength(1)
    expect(Object.keys(accessible.data[0])).toEqual([
      'id', 'user_id', 'title', 'artist', 'format', 'storage_path', 'original_filename', 'encryption_version',
      'key_id', 'file_id', 'wrapped_file_key', 'chunk_size', 'plaintext_size', 'web_storage_path',
    ])

    const withMe = await bob.client.rpc('get_tracks_shared_with_me')
    expect(withMe.data).toEqual([
      expect.objectContaining({ share_id: share!.id, owner_username: 'alice', track: expect.objectContaining({ id: shared.id, title: 'Shared one' }) }),
    ])
    expect((await alice.client.rpc('get_tracks_shared_with_me')).data).toEqual([])

    const missing = await alice.client.rpc('missing_track_key_grants')
    expect(missing.data).toEqual([
      expect.objectContaining({ track_id: shared.id, file_id: shared.file_id, recipient_user_id: bob.userId, recipient_public_key: 'P'.repeat(43) + '=' }),
    ])
    expect((await bob.client.rpc('missing_track_key_grants')).data).toEqual([])

    const unknownArg = await bob.client.rpc('get_accessible_tracks', { track_ids: [shared.id] })
    expect(unknownArg.error?.code).toBe('PGRST202')
    const anon = await client(s).rpc('get_tracks_shared_with_me')
    expect(anon.error?.code).toBe('42501')
    expect(anon.status).toBe(401)
  })

  it('embeds the tracks of a playlist through its foreign key, and the procedure lists them in order', async () => {
    const rows = [track(alice.userId, { title: 'Second' }), track(alice.userId, { title: 'First' })]
    await insertTracks(alice.client, rows)
    const [playlist] = await s.sql<{ id: string }>(`insert into public.playlists (user_id, name) values ($1, 'Mix') returning id`, [alice.userId])
    await s.sql(`insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, 2), ($1, $3, 1)`, [playlist!.id, rows[0]!.id, rows[1]!.id])

    const embedded = await alice.client.from('playlist_tracks').select('position, tracks(id, title)').eq('playlist_id', playlist!.id).order('position')
    expect(embedded.data).toEqual([
      { position: 1, tracks: { id: rows[1]!.id, title: 'First' } },
      { position: 2, tracks: { id: rows[0]!.id, title: 'Second' } },
    ])
    const children = await alice.client.from('playlists').select('name, playlist_tracks(position)').eq('id', playlist!.id).single()
    expect(children.data).toEqual({ name: 'Mix', playlist_tracks: expect.arrayContaining([{ position: 1 }, { position: 2 }]) })

    const listed = await alice.client.rpc('get_playlist_tracks', { p_playlist_id: playlist!.id })
    expect(listed.data.map((r: { title: string }) => r.title)).toEqual(['First', 'Second'])
    expect((await bob.client.rpc('get_playlist_tracks', { p_playlist_id: playlist!.id })).data).toEqual([])
    expect((await bob.client.from('playlists').select('id').eq('id', playlist!.id)).data).toEqual([])

    const description = await alice.client.from('playlists').update({ description: 'Late night' }).eq('id', playlist!.id)
    expect(description.error).toBeNull()
    const rename = await alice.client.from('playlists').update({ name: 'Renamed' }).eq('id', playlist!.id)
    expect(rename.error?.code).toBe('42501')
  })

  it('lets the recipient find and remove a pending share, and nobody else', async () => {
    const t = track(alice.userId)
    await insertTracks(alice.client, [t])
    const stranger = await signedIn(s)
    const [share] = await s.sql<{ id: string }>(
      `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id) values ($1, $2, $3) returning id`,
      [t.id, alice.userId, bob.userId],
    )
    const pending = await bob.client.from('track_user_shares').select('id').in('id', [share!.id, randomUUID()]).eq('status', 'pending')
    expect(pending.data).toEqual([{ id: share!.id }])
    await stranger.client.from('track_user_shares').delete().eq('id', share!.id)
    expect((await bob.client.from('track_user_shares').select('id').eq('id', share!.id)).data).toHaveLength(1)
    expect((await bob.client.from('track_user_shares').delete().eq('id', share!.id)).error).toBeNull()
    expect((await alice.client.from('track_user_shares').select('id').eq('id', share!.id)).data).toHaveLength(0)
  })

  it('records play events and lets the user read profiles and notifications of their own', async () => {
    const t = track(bob.userId)
    await insertTracks(bob.client, [t])
    expect((await bob.client.from('user_play_events').insert({ user_id: bob.userId, track_id: t.id })).error).toBeNull()
    expect((await alice.client.from('user_play_events').insert({ user_id: alice.userId, track_id: t.id })).error?.code).toBe('42501')
    expect((await bob.client.from('profiles').select('username').eq('id', bob.userId).maybeSingle()).data).toEqual({ username: 'bob' })
    expect((await bob.client.from('profiles').select('username').eq('id', alice.userId).maybeSingle()).data).toBeNull()
    await s.sql(`insert into public.notifications (user_id, type, title, metadata) values ($1, 'track_shared', 'Hi', '{"track_share_id": "x"}')`, [bob.userId])
    const notes = await bob.client.from('notifications').select('id, title, body, metadata, created_at').eq('type', 'track_shared').order('created_at', { ascending: false }).limit(50)
    expect(notes.data).toEqual([expect.objectContaining({ title: 'Hi', body: null, metadata: { track_share_id: 'x' } })])
    expect((await alice.client.from('notifications').select('id')).data).toEqual([])
  })
})

describe('answers readable by the pages\' own origin', () => {
  it('allows the preflight and exposes the headers the client reads', async () => {
    const preflight = await fetch(`${s.backendOrigin}/rest/v1/tracks`, {
      method: 'OPTIONS',
      headers: { Origin: 'app://localhost', 'Access-Control-Request-Method': 'PATCH', 'Access-Control-Request-Headers': 'apikey, authorization, prefer, x-client-info' },
    })
    expect(preflight.status).toBe(204)
    expect(preflight.headers.get('access-control-allow-origin')).toBe('app://localhost')
    expect(preflight.headers.get('access-control-allow-methods')).toContain('PATCH')
    expect(preflight.headers.get('access-control-allow-headers')).toBe('apikey, authorization, prefer, x-client-info')
    const res = await fetch(`${s.backendOrigin}/rest/v1/tracks?select=id`, { headers: { ...restHeaders(s, alice.token), Origin: 'app://localhost' } })
    expect(res.headers.get('access-control-expose-headers')).toContain('Content-Range')
  })
})
