// A deleted row's event tells that the row existed and matched the subscriber's filter: only those who could
// see the row may hear of it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { RealtimeChannel } from '@supabase/supabase-js'
import type { Standin } from '../src/standin.js'
import { client, signedIn, start, subscribed, testPost, until, type Client, type User } from './helpers.js'

let s: Standin
let owner: User
let editor: User
let stranger: User
let anonymous: Client

beforeAll(async () => {
  s = await start()
  ;[owner, editor, stranger] = [await signedIn(s), await signedIn(s), await signedIn(s)]
  anonymous = client(s)
})
afterAll(async () => {
  for (const c of [owner.client, editor.client, stranger.client, anonymous]) await c.removeAllChannels()
  await s.stop()
})

let channels = 0

async function listen(c: Client, table: string, filter: string): Promise<{ events: unknown[]; channel: RealtimeChannel }> {
  const events: unknown[] = []
  const channel = c.channel(`deletes-${++channels}`).on('postgres_changes', { event: 'DELETE', schema: 'public', table, filter }, (p) => events.push(p))
  await subscribed(channel)
  return { events, channel }
}

const settle = () => new Promise((r) => setTimeout(r, 400))

describe('delete events', () => {
  it('reach the subscribers who could read the row, under any filter, and no one else', async () => {
    const [playlist] = await s.sql<{ id: string }>(`insert into public.playlists (user_id, name) values ($1, 'Secret plans') returning id`, [owner.userId])
    const [other] = await s.sql<{ id: string }>(`insert into public.playlists (user_id, name) values ($1, 'Kept') returning id`, [owner.userId])
    const [track] = await s.sql<{ id: string }>(
      `insert into public.tracks (user_id, title, file_size, storage_path, original_filename) values ($1, 'T', 1, 'p', 'f') returning id`,
      [owner.userId],
    )
    await s.sql(`insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, 'editor')`, [other!.id, editor.userId])
    const [entry] = await s.sql<{ id: string }>(`insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, 0) returning id`, [other!.id, track!.id])
    const [note] = await s.sql<{ id: string }>(`insert into public.notifications (user_id, type, title) values ($1, 'track_shared', 'From a friend') returning id`, [owner.userId])

    // Each subscriber, the table and filter it listens with, and whether the delete reaches it.
    const cases: [string, Client, string, string, boolean][] = [
      ['owner, own playlist', owner.client, 'playlists', `id=eq.${playlist!.id}`, true],
      ['stranger, same filter', stranger.client, 'playlists', `id=eq.${playlist!.id}`, false],
      ['stranger, guessing the name', stranger.client, 'playlists', 'name=eq.Secret plans', false],
      ['stranger, guessing the owner', stranger.client, 'playlists', `user_id=eq.${owner.userId}`, false],
      ['anonymous, guessing the owner', anonymous, 'playlists', `user_id=eq.${owner.userId}`, false],
      ['owner, entries', owner.client, 'playlist_tracks', `playlist_id=eq.${other!.id}`, true],
      ['editor, entries', editor.client, 'playlist_tracks', `playlist_id=eq.${other!.id}`, true],
      ['stranger, entries by track', stranger.client, 'playlist_tracks', `track_id=eq.${track!.id}`, false],
      ['anonymous, entries', anonymous, 'playlist_tracks', `playlist_id=eq.${other!.id}`, false],
      ['owner, own notification', owner.client, 'notifications', `user_id=eq.${owner.userId}`, true],
      ['stranger, the owner\'s notifications', stranger.client, 'notifications', `user_id=eq.${owner.userId}`, false],
      ['stranger, guessing the title', stranger.client, 'notifications', 'title=eq.From a friend', false],
      ['anonymous, guessing the type', anonymous, 'notifications', 'type=eq.track_shared', false],
    ]
    const feeds: { events: unknown[] }[] = []
    for (const [, c, table, filter] of cases) feeds.push(await listen(c, table, filter))

    await s.sql(`delete from public.playlists where id = $1`, [playlist!.id])
    await s.sql(`delete from public.playlist_tracks where id = $1`, [entry!.id])
    await s.sql(`delete from public.notifications where id = $1`, [note!.id])
    await until(() => cases.every(([, , , , reached], i) => !reached || feeds[i]!.events.length > 0))
    await settle()

    expect(cases.map(([who], i) => [who, feeds[i]!.events.length])).toEqual(cases.map(([who, , , , reached]) => [who, reached ? 1 : 0]))
    expect(feeds[0]!.events[0]).toMatchObject({ eventType: 'DELETE', old: { id: playlist!.id } })
    expect(feeds[6]!.events[0]).toMatchObject({ eventType: 'DELETE', old: { id: entry!.id } })
  })

  it('reach a session of a user with a second factor only once it passed the factor', async () => {
    const user = await signedIn(s)
    const { data: factor } = await user.client.auth.mfa.enroll({ factorType: 'totp', issuer: 'Velmor', friendlyName: 'Phone' })
    const code = async () => ((await (await testPost(s, '/totp', { secret: factor!.totp.secret })).json()) as { code: string }).code
    const challenge = await user.client.auth.mfa.challenge({ factorId: factor!.id })
    expect((await user.client.auth.mfa.verify({ factorId: factor!.id, challengeId: challenge.data!.id, code: await code() })).error).toBeNull()
    const passwordOnly = client(s)
    expect((await passwordOnly.auth.signInWithPassword({ email: user.email, password: 'Passw0rd!' })).error).toBeNull()

    const [note] = await s.sql<{ id: string }>(`insert into public.notifications (user_id, type, title) values ($1, 'track_shared', 'Hi') returning id`, [user.userId])
    const strong = await listen(user.client, 'notifications', `user_id=eq.${user.userId}`)
    const weak = await listen(passwordOnly, 'notifications', `user_id=eq.${user.userId}`)
    await s.sql(`delete from public.notifications where id = $1`, [note!.id])
    await until(() => strong.events.length > 0)
    await settle()
    expect([strong.events.length, weak.events.length]).toEqual([1, 0])
    await passwordOnly.removeAllChannels()
  })
})
