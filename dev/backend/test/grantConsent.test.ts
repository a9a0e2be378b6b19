// Who may hear a track, receive its file key or fetch its file: only the people its owner chose,
// by the owner's own shares, approvals on the owner's links and playlists, never by what someone
// else does with the track afterwards.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Standin } from '../src/standin.js'
import { refusal, signedIn, site, start, uploadTrack, type User } from './helpers.js'

let s: Standin
let alice: User
let bob: User
let carol: User
let dave: User

beforeAll(async () => {
  s = await start()
  alice = await signedIn(s, 'alice')
  bob = await signedIn(s, 'bob')
  carol = await signedIn(s, 'carol')
  dave = await signedIn(s, 'dave')
  // Everyone has a key, so that every person a track reaches is owed a grant.
  for (const u of [alice, bob, carol, dave]) {
    await s.sql(`insert into public.user_keys (user_id, key_id, public_key) values ($1, gen_random_uuid(), 'AAAA')`, [u.userId])
  }
})
afterAll(async () => {
  await s.stop()
})

type Track = Awaited<ReturnType<typeof uploadTrack>>

/** The people the owner's grant pass would wrap this track's key for. */
async function owedTo(owner: User, track: Track): Promise<string[]> {
  const { data, error } = await owner.client.rpc('missing_track_key_grants')
  expect(error).toBeNull()
  return (data as { track_id: string; recipient_user_id: string }[]).filter((r) => r.track_id === track.id).map((r) => r.recipient_user_id)
}

/** What `who` gets of the track: a grant owed by its owner, its row, its file. */
async function reach(owner: User, track: Track, who: User) {
  const rows = await who.client.rpc('get_accessible_tracks', { p_track_ids: [track.id] })
  return {
    grant: (await owedTo(owner, track)).includes(who.userId),
    row: (rows.data ?? []).length === 1,
    object: (await who.client.storage.from('tracks').download(track.storage_path)).error === null,
  }
}

/** The grant row the owner's app writes once it has wrapped the key. */
async function writeGrant(track: Track, recipient: User): Promise<void> {
  await s.sql(
    `insert into public.track_key_grants (track_id, file_id, recipient_user_id, recipient_key_id, wrapped_key, granter_user_id)
     select t.id, t.file_id, k.user_id, k.key_id, 'AAAA', t.user_id from public.tracks t, public.user_keys k where t.id = $1 and k.user_id = $2
     on conflict (track_id, recipient_user_id) do nothing`,
    [track.id, recipient.userId],
  )
}

async function grantRows(track: Track): Promise<string[]> {
  return (await s.sql<{ recipient_user_id: string }>(`select recipient_user_id from public.track_key_grants where track_id = $1`, [track.id])).map((r) => r.recipient_user_id)
}

const sealed = (owner: User) => uploadTrack(owner, { encrypted: true })

async function shareTrack(owner: User, track: Track, recipient: User, answer: 'accept' | 'pending' = 'accept'): Promise<void> {
  await site(s, owner).addTrackPerson(track.id, (await username(recipient))!)
  if (answer === 'pending') return
  const n = (await site(s, recipient).listNotifications()).notifications.find((x) => x.type === 'track_shared' && x.metadata.track_id === track.id)!
  await site(s, recipient).answerTrackShare(n.metadata.track_share_id!, 'accept', n.id)
}

async function username(u: User): Promise<string | null> {
  return (await s.sql<{ username: string | null }>(`select username from public.profiles where id = $1`, [u.userId]))[0]!.username
}

async function playlistWith(owner: User, tracks: Track[], name = 'Mix'): Promise<string> {
  const { playlist } = await site(s, owner).createPlaylist(name)
  if (tracks.length) await site(s, owner).addPlaylistTracks(playlist.id, { track_ids: tracks.map((t) => t.id) })
  return playlist.id
}

const makeEditor = (playlistId: string, u: User) =>
  s.sql(`insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, 'editor')`, [playlistId, u.userId])

async function playlistTrackIds(who: User, playlistId: string): Promise<string[]> {
  const { data } = await who.client.rpc('get_playlist_tracks', { p_playlist_id: playlistId })
  return ((data ?? []) as { track_id: string }[]).map((r) => r.track_id)
}

/** The owner approves every open access request on a link. */
async function approveRequests(owner: User, kind: 'share' | 'playlist-share', token: string): Promise<void> {
  const tokenKey = kind === 'share' ? 'share_token' : 'playlist_share_token'
  for (const n of (await site(s, owner).listNotifications()).notifications) {
    if (n.type !== 'access_request' || n.read || (n.metadata as Record<string, unknown>)[tokenKey] !== token) continue
    await site(s, owner).answerAccessRequest(kind, token, { request_id: n.metadata.access_request_id!, action: 'approve', notification_id: n.id })
  }
}

const nothing = { grant: false, row: false, object: false }
const everything = { grant: true, row: true, object: true }

describe('what others do with a track reaches no one its owner did not choose', () => {
  it.each([
    {
      what: 'a listener the recipient adds to a playlist of their own',
      arrange: async () => {
        const track = await sealed(alice)
        await shareTrack(alice, track, bob)
        const mine = await playlistWith(bob, [track])
        await site(s, bob).addPlaylistCollaborator(mine, 'carol')
        return { track, outsiders: [carol], playlist: mine }
      },
    },
    {
      what: 'the owner and listeners of a playlist an editor puts the track into',
      arrange: async () => {
        const track = await sealed(alice)
        await shareTrack(alice, track, bob)
        const davesOwn = await playlistWith(dave, [])
        await makeEditor(davesOwn, bob)
        await site(s, dave).addPlaylistCollaborator(davesOwn, 'carol')
        await site(s, bob).addPlaylistTracks(davesOwn, { track_id: track.id })
        return { track, outsiders: [dave, carol], playlist: davesOwn }
      },
    },
    {
      what: 'a person the owner removed, with the track still in their own playlist',
      arrange: async () => {
        const track = await sealed(alice)
        await shareTrack(alice, track, bob)
        await writeGrant(track, bob)
        const mine = await playlistWith(bob, [track])
        expect(await reach(alice, track, bob)).toEqual({ grant: false, row: true, object: true })
        await site(s, alice).removeTrackPerson(track.id, bob.userId)
        expect(await grantRows(track)).toEqual([])
        // Even a grant row that survived somehow opens nothing without a share behind it.
        await writeGrant(track, bob)
        return { track, outsiders: [bob], playlist: mine }
      },
    },
  ])('$what', async ({ arrange }) => {
    const { track, outsiders, playlist } = await arrange()
    for (const who of outsiders) {
      expect(await reach(alice, track, who)).toEqual(nothing)
      expect(await playlistTrackIds(who, playlist)).not.toContain(track.id)
    }
  })

  it('keeps a track that the owner took back out of copies saved from the playlist it was left in', async () => {
    const track = await uploadTrack(alice)
    await shareTrack(alice, track, bob)
    const mine = await playlistWith(bob, [track])
    await site(s, alice).removeTrackPerson(track.id, bob.userId)
    expect(await refusal(site(s, bob).savePlaylistTrackToLibrary(mine, track.id))).toMatchObject({ status: 404 })
    expect(await s.sql(`select 1 from public.tracks where source_track_id = $1`, [track.id])).toEqual([])
  })

  it('publishes nothing of the owner\'s through a public playlist of the recipient\'s that lists the owner as a viewer', async () => {
    const track = await uploadTrack(alice, { title: 'Only for Bob' })
    await shareTrack(alice, track, bob)
    const own = await uploadTrack(bob, { title: 'Bob’s own' })
    await s.sql(`update public.profiles set is_public = true where id = $1`, [bob.userId])
    const open = await playlistWith(bob, [track, own], 'Open')
    const link = await site(s, bob).createPlaylistShare({ playlist_id: open, allow_download: true, is_public: true, pin: null })
    await site(s, bob).addPlaylistCollaborator(open, 'alice')

    const anon = site(s)
    expect((await anon.publicPlaylistTracks(open)).tracks.map((t) => t.title)).toEqual(['Bob’s own'])
    expect(await refusal(anon.publicPlaylistStream(open, track.id))).toMatchObject({ status: 404 })
    expect((await anon.getPublicProfile('bob')).public_playlists).toEqual([expect.objectContaining({ id: open, track_count: 1 })])
    expect((await site(s, dave).getPlaylistShare(link.token)).tracks).toHaveLength(1)
    const copy = (await site(s, dave).saveShare('playlist-share', link.token)).playlist_id!
    expect(await playlistTrackIds(dave, copy)).toEqual([own.id])
    expect(await reach(alice, track, dave)).toEqual(nothing)
  })
})

describe('the owner\'s own choices reach the people chosen', () => {
  it.each([
    {
      what: 'a share the recipient has not answered yet',
      arrange: async (track: Track) => {
        await shareTrack(alice, track, bob, 'pending')
        return bob
      },
    },
    {
      what: 'an accepted share',
      arrange: async (track: Track) => {
        await shareTrack(alice, track, bob)
        return bob
      },
    },
    {
      what: 'a request approved on the owner\'s link',
      arrange: async (track: Track) => {
        await site(s, alice).createTrackLink(track.id, { allow_download: true, pin: null })
        const token = (await site(s, alice).getTrackLink(track.id)).share!.url.split('/').pop()!
        expect(await site(s, carol).requestAccess('share', token)).toEqual({ status: 'pending' })
        await approveRequests(alice, 'share', token)
        return carol
      },
    },
    {
      what: 'a listener of the owner\'s own playlist',
      arrange: async (track: Track) => {
        const own = await playlistWith(alice, [track])
        await site(s, alice).addPlaylistCollaborator(own, 'carol')
        expect(await playlistTrackIds(carol, own)).toContain(track.id)
        return carol
      },
    },
    {
      what: 'the owner of a playlist the track\'s owner put it into as an editor',
      arrange: async (track: Track) => {
        const davesOwn = await playlistWith(dave, [])
        await makeEditor(davesOwn, alice)
        await site(s, alice).addPlaylistTracks(davesOwn, { track_id: track.id })
        expect(await playlistTrackIds(dave, davesOwn)).toContain(track.id)
        return dave
      },
    },
    {
      what: 'a request approved on the owner\'s playlist link, and the copy saved through it',
      arrange: async (track: Track) => {
        const own = await playlistWith(alice, [track])
        const link = await site(s, alice).createPlaylistShare({ playlist_id: own, is_private: true, expires_in: null, access_code: null, label: null, whitelist: null, username_whitelist: null, allow_download: true })
        expect(await site(s, dave).requestAccess('playlist-share', link.token)).toEqual({ status: 'pending' })
        await approveRequests(alice, 'playlist-share', link.token)
        const copy = (await site(s, dave).saveShare('playlist-share', link.token)).playlist_id!
        expect(await playlistTrackIds(dave, copy)).toEqual([track.id])
        return dave
      },
    },
    {
      what: 'someone who saved the owner\'s open playlist link',
      arrange: async (track: Track) => {
        const own = await playlistWith(alice, [track])
        const link = await site(s, alice).createPlaylistShare({ playlist_id: own, allow_download: true, is_public: false, pin: null })
        const copy = (await site(s, carol).saveShare('playlist-share', link.token)).playlist_id!
        expect(await playlistTrackIds(carol, copy)).toEqual([track.id])
        return carol
      },
    },
  ])('$what', async ({ arrange }) => {
    const track = await sealed(alice)
    const who = await arrange(track)
    expect(await reach(alice, track, who)).toEqual(everything)
    await writeGrant(track, who)
    expect(await reach(alice, track, who)).toEqual({ ...everything, grant: false })
  })

  it.each([
    {
      what: 'the owner removes them from the playlist',
      arrange: async (track: Track) => {
        const own = await playlistWith(alice, [track])
        await site(s, alice).addPlaylistCollaborator(own, 'carol')
        return { who: carol, end: () => site(s, alice).removePlaylistPerson(own, carol.userId), stays: false }
      },
    },
    {
      what: 'the owner takes the track out of the playlist',
      arrange: async (track: Track) => {
        const own = await playlistWith(alice, [track])
        await site(s, alice).addPlaylistCollaborator(own, 'carol')
        return { who: carol, end: () => site(s, alice).removePlaylistTrack(own, track.id), stays: false }
      },
    },
    {
      what: 'the owner deletes the playlist link their copy was saved through',
      arrange: async (track: Track) => {
        const own = await playlistWith(alice, [track])
        const link = await site(s, alice).createPlaylistShare({ playlist_id: own, allow_download: true, is_public: false, pin: null })
        await site(s, dave).saveShare('playlist-share', link.token)
        return { who: dave, end: () => site(s, alice).deletePlaylistLink(own), stays: false }
      },
    },
    {
      what: 'they decline the share',
      arrange: async (track: Track) => {
        await shareTrack(alice, track, bob, 'pending')
        const n = (await site(s, bob).listNotifications()).notifications.find((x) => x.metadata.track_id === track.id)!
        return { who: bob, end: () => site(s, bob).answerTrackShare(n.metadata.track_share_id!, 'decline', n.id), stays: false }
      },
    },
    {
      what: 'the owner removes them, though the owner\'s own playlist still gives it to them',
      arrange: async (track: Track) => {
        await shareTrack(alice, track, bob)
        const own = await playlistWith(alice, [track])
        await site(s, alice).addPlaylistCollaborator(own, 'bob')
        return { who: bob, end: () => site(s, alice).removeTrackPerson(track.id, bob.userId), stays: true }
      },
    },
  ])('drops the grant once nothing of the owner\'s backs it: $what', async ({ arrange }) => {
    const track = await sealed(alice)
    const { who, end, stays } = await arrange(track)
    await writeGrant(track, who)
    await end()
    expect([await grantRows(track), await reach(alice, track, who)]).toEqual(
      stays ? [[who.userId], { ...everything, grant: false }] : [[], nothing],
    )
  })
})
