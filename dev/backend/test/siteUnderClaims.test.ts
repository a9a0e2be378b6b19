// The site runs a signed-in user's request under that user's claims, so the database's row rules
// decide it, not checks of the site's own. Rules the site's code knows nothing of, added to this
// file's database, hold through the site as they hold over REST.
import { randomUUID } from 'node:crypto'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { Database } from '../src/db/database.js'
import { scratchDatabase } from '../src/db/scratch.js'
import type { Standin } from '../src/standin.js'
import { refusal, signedIn, site, start, uploadTrack, type User } from './helpers.js'

let s: Standin
let alice: User
let bob: User

beforeAll(async () => {
  s = await start()
  alice = await signedIn(s, 'alice')
  bob = await signedIn(s, 'bob')
  // Restrictive, for every signed-in caller: the site's role is one of them.
  await s.sql(`create policy test_blocked_title on public.tracks as restrictive for update to authenticated using (true) with check (title <> 'Blocked')`)
  await s.sql(`create policy test_hidden on public.tracks as restrictive for select to authenticated using (title <> 'Hidden')`)
  await s.sql(`create policy test_blocked_playlist on public.playlists as restrictive for insert to authenticated with check (name <> 'Blocked')`)
  await s.sql(`create policy test_blocked_link on public.shares as restrictive for insert to authenticated with check (label is distinct from 'Blocked')`)
  await s.sql(`create policy test_blocked_name on public.profiles as restrictive for update to authenticated using (true) with check (display_name is distinct from 'Blocked')`)
})
afterAll(async () => {
  await s.stop()
})

describe('a request through the site', () => {
  it.each([
    {
      what: 'a track edit',
      call: (id: string) => site(s, alice).updateTrack(id, { title: 'Blocked' }),
      status: 403,
      stored: async (id: string) => (await s.sql<{ title: string }>(`select title from public.tracks where id = $1`, [id]))[0]!.title === 'Blocked',
    },
    {
      what: 'a new playlist',
      call: () => site(s, alice).createPlaylist('Blocked'),
      status: 403,
      stored: async () => (await s.sql(`select 1 from public.playlists where user_id = $1 and name = 'Blocked'`, [alice.userId])).length > 0,
    },
    {
      what: 'a new link',
      call: (id: string) => site(s, alice).createShare({
        track_id: id, expires_in: null, access_code: null, label: 'Blocked', whitelist: null, username_whitelist: null,
        allow_download: true, is_private: false, allow_feedback: false,
      }),
      status: 404,
      stored: async (id: string) => (await s.sql(`select 1 from public.shares where track_id = $1`, [id])).length > 0,
    },
    {
      what: 'a profile change',
      call: () => site(s, alice).saveProfile({ username: 'alice', display_name: 'Blocked' }),
      status: 403,
      stored: async () => (await s.sql<{ d: string | null }>(`select display_name as d from public.profiles where id = $1`, [alice.userId]))[0]!.d === 'Blocked',
    },
  ])('is refused where a row rule refuses it: $what', async ({ call, status, stored }) => {
    const track = await uploadTrack(alice)
    expect(await refusal(call(track.id))).toMatchObject({ status })
    expect(await stored(track.id)).toBe(false)
  })

  it('sees only the rows the rules let the caller see, as REST does', async () => {
    const track = await uploadTrack(alice, { title: 'Findable' })
    expect((await site(s, alice).search('Findable')).tracks.map((t) => t.id)).toEqual([track.id])
    await s.sql(`update public.tracks set title = 'Hidden' where id = $1`, [track.id])
    expect((await alice.client.from('tracks').select('id').eq('id', track.id)).data).toEqual([])
    expect((await site(s, alice).search('Hidden')).tracks).toEqual([])
    expect(await refusal(site(s, alice).listTrackVersions(track.id))).toMatchObject({ status: 404 })
    expect(await refusal(site(s, alice).updateTrack(track.id, { artist: 'Someone' }))).toMatchObject({ status: 404 })
    expect((await s.sql<{ artist: string | null }>(`select artist from public.tracks where id = $1`, [track.id]))[0]!.artist).toBeNull()
  })

  it('does for the system what the caller may not do: telling another person', async () => {
    const { playlist } = await site(s, alice).createPlaylist('For Bob')
    expect((await alice.client.from('notifications').insert({ user_id: bob.userId, type: 'playlist_shared', title: 'spoof' })).error?.code).toBe('42501')
    await site(s, alice).addPlaylistCollaborator(playlist.id, 'bob')
    const told = (await site(s, bob).listNotifications()).notifications
    expect(told).toContainEqual(expect.objectContaining({ type: 'playlist_shared', metadata: expect.objectContaining({ playlist_id: playlist.id }) }))
  })
})

describe("the site's transaction", () => {
  it('returns to the caller after each part done as the system, one that failed too', async () => {
    const server = process.env.VELMOR_STANDIN_SCRATCH_SERVER
    const scratch = server ? await scratchDatabase(server) : undefined
    const db = await Database.open({ url: scratch?.url })
    try {
      const id = randomUUID()
      const caller = { role: 'authenticated' as const, userId: id, claims: { sub: id, role: 'authenticated' } }
      const seen = await db.asSiteCaller(caller, async (tx, system) => {
        const who = async () => (await tx.query<{ role: string; uid: string | null }>(`select current_user as role, auth.uid() as uid`)).rows[0]
        const steps = [await who(), await system(who), await who()]
        await system(async () => {
          throw new Error('refused for a reason of the site’s')
        }).catch(() => {})
        return [...steps, await who()]
      })
      const asCaller = { role: 'site_caller', uid: id }
      expect(seen).toEqual([asCaller, { role: 'service_role', uid: null }, asCaller, asCaller])
    } finally {
      await db.close()
      await scratch?.drop()
    }
  })
})
