import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { RealtimeChannel } from '@supabase/supabase-js'
import type { Standin } from '../src/standin.js'
import { signedIn, start, subscribed, until, type Client } from './helpers.js'

let s: Standin
let alice: Awaited<ReturnType<typeof signedIn>>
let bob: Awaited<ReturnType<typeof signedIn>>

beforeAll(async () => {
  s = await start()
  alice = await signedIn(s)
  bob = await signedIn(s)
})
afterAll(async () => {
  await alice.client.removeAllChannels()
  await bob.client.removeAllChannels()
  await s.stop()
})

function collect(c: Client, name: string, listen: (ch: RealtimeChannel, push: (p: unknown) => void) => RealtimeChannel) {
  const events: Record<string, unknown>[] = []
  const channel = listen(c.channel(name), (p) => events.push(p as Record<string, unknown>))
  return { channel, events }
}

const settle = () => new Promise((r) => setTimeout(r, 300))

describe('postgres changes over the websocket', () => {
  it('delivers a new notification to its user only, with the record as stored', async () => {
    const mine = collect(alice.client, `notifications:${alice.userId}`, (ch, push) =>
      ch.on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'notifications', filter: `user_id=eq.${alice.userId}` }, push),
    )
    // Bob listens to Alice's filter: the row is not his to see.
    const snoop = collect(bob.client, `notifications:${alice.userId}`, (ch, push) =>
      ch.on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'notifications', filter: `user_id=eq.${alice.userId}` }, push),
    )
    await subscribed(mine.channel)
    await subscribed(snoop.channel)
    await s.sql(`insert into public.notifications (user_id, type, title, metadata) values ($1, 'track_shared', 'For bob', '{}')`, [bob.userId])
    await s.sql(`insert into public.notifications (user_id, type, title, metadata) values ($1, 'share_opened', 'Opened', '{"encrypted": true}')`, [alice.userId])
    await until(() => mine.events.length > 0)
    await settle()
    expect(mine.events).toHaveLength(1)
    expect(mine.events[0]).toMatchObject({
      schema: 'public',
      table: 'notifications',
      eventType: 'INSERT',
      new: { user_id: alice.userId, type: 'share_opened', title: 'Opened', read: false, metadata: { encrypted: true } },
    })
    expect(snoop.events).toHaveLength(0)
  })

  it('sends every change of a playlist and its entries on the playlist channel', async () => {
    const [playlist] = await s.sql<{ id: string }>(`insert into public.playlists (user_id, name) values ($1, 'Live') returning id`, [alice.userId])
    const [trackRow] = await s.sql<{ id: string }>(
      `insert into public.tracks (user_id, title, file_size, storage_path, original_filename) values ($1, 'T', 1, 'p', 'f') returning id`,
      [alice.userId],
    )
    const feed = collect(alice.client, `playlist:${playlist!.id}`, (ch, push) =>
      ch
        .on('postgres_changes', { event: '*', schema: 'public', table: 'playlist_tracks', filter: `playlist_id=eq.${playlist!.id}` }, push)
        .on('postgres_changes', { event: '*', schema: 'public', table: 'playlists', filter: `id=eq.${playlist!.id}` }, push),
    )
    await subscribed(feed.channel)
    const [entry] = await s.sql<{ id: string }>(`insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, 1) returning id`, [playlist!.id, trackRow!.id])
    expect((await alice.client.from('playlists').update({ description: 'Now with notes' }).eq('id', playlist!.id)).error).toBeNull()
    await s.sql(`delete from public.playlist_tracks where id = $1`, [entry!.id])
    await until(() => feed.events.length >= 3)
    await settle()
    expect(feed.events.map((e) => [e.table, e.eventType])).toEqual([
      ['playlist_tracks', 'INSERT'],
      ['playlists', 'UPDATE'],
      ['playlist_tracks', 'DELETE'],
    ])
    expect(feed.events[1]).toMatchObject({ new: { description: 'Now with notes' } })
    expect(feed.events[2]).toMatchObject({ old: { id: entry!.id } })
  })

  it('refuses a subscription to a table that is not published', async () => {
    const channel = alice.client.channel('keys').on('postgres_changes', { event: '*', schema: 'public', table: 'user_keys' }, () => {})
    await expect(subscribed(channel)).rejects.toThrow(/Unable to subscribe/)
  })
})
