import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Standin } from '../src/standin.js'
import { refusal, signedIn, site, start, uploadTrack, type User } from './helpers.js'

let s: Standin
let owner: User
let editor: User
let listener: User
let stranger: User

beforeAll(async () => {
  s = await start()
  owner = await signedIn(s, 'owner')
  editor = await signedIn(s, 'editor')
  listener = await signedIn(s, 'listener')
  stranger = await signedIn(s, 'stranger')
})
afterAll(async () => {
  await s.stop()
})

/** The playlist's track ids in play order, and their positions. */
async function order(playlistId: string): Promise<{ ids: string[]; positions: number[] }> {
  const rows = await s.sql<{ track_id: string; position: number }>(`select track_id, position from public.playlist_tracks where playlist_id = $1 order by position`, [playlistId])
  return { ids: rows.map((r) => r.track_id), positions: rows.map((r) => r.position) }
}

async function playlistWithTracks(n: number) {
  const { playlist } = await site(s, owner).createPlaylist('  Road Trip  ')
  const tracks = []
  for (let i = 0; i < n; i++) tracks.push((await uploadTrack(owner, { title: `Song ${i}` })).id)
  await site(s, owner).addPlaylistTracks(playlist.id, { track_ids: tracks })
  return { id: playlist.id, tracks }
}

describe('playlists', () => {
  it('creates, lists, renames and deletes; adding a track twice answers 409', async () => {
    const { playlist } = await site(s, owner).createPlaylist('  Evening  ')
    expect(playlist).toMatchObject({ name: 'Evening' })
    expect(Date.parse(playlist.created_at)).not.toBeNaN()
    expect(await refusal(site(s, owner).createPlaylist('   '))).toMatchObject({ status: 400 })
    const track = await uploadTrack(owner)
    await site(s, owner).addPlaylistTracks(playlist.id, { track_id: track.id })
    expect(await refusal(site(s, owner).addPlaylistTracks(playlist.id, { track_id: track.id }))).toEqual({ status: 409, error: 'This track is already in the playlist.' })
    await site(s, owner).renamePlaylist(playlist.id, 'Late Evening')
    expect((await site(s, owner).listPlaylists()).playlists).toContainEqual({ id: playlist.id, name: 'Late Evening' })
    expect((await site(s, stranger).listPlaylists()).playlists).toEqual([])
    // Another user's tracks go into no playlist of mine.
    const foreign = await uploadTrack(stranger)
    expect(await refusal(site(s, owner).addPlaylistTracks(playlist.id, { track_id: foreign.id }))).toMatchObject({ status: 404 })
    expect(await refusal(site(s, stranger).deletePlaylist(playlist.id))).toMatchObject({ status: 404 })
    await site(s, owner).deletePlaylist(playlist.id)
    expect((await owner.client.from('playlists').select('id').eq('id', playlist.id)).data).toEqual([])
  })

  it('keeps positions dense through a move and a removal', async () => {
    const { id, tracks } = await playlistWithTracks(4)
    const [a, b, c, d] = tracks as [string, string, string, string]
    await site(s, owner).addPlaylistTracks(id, { track_ids: [b, a] })
    expect(await order(id)).toEqual({ ids: [a, b, c, d], positions: [0, 1, 2, 3] })
    await site(s, owner).movePlaylistTrack(id, d, 0)
    expect((await order(id)).ids).toEqual([d, a, b, c])
    await site(s, owner).movePlaylistTrack(id, d, 99)
    expect((await order(id)).ids).toEqual([a, b, c, d])
    await site(s, owner).removePlaylistTrack(id, b)
    expect(await order(id)).toEqual({ ids: [a, c, d], positions: [0, 1, 2] })
    const rpc = await owner.client.rpc('get_playlist_tracks', { p_playlist_id: id })
    expect(rpc.data?.map((r: { track_id: string; sort_position: number }) => [r.track_id, r.sort_position])).toEqual([[a, 0], [c, 1], [d, 2]])
    expect(await refusal(site(s, owner).movePlaylistTrack(id, b, 0))).toMatchObject({ status: 404 })
    expect(await refusal(site(s, owner).movePlaylistTrack(id, a, -1))).toMatchObject({ status: 400 })
  })

  it('lets editors add, reorder and remove, listeners only listen and save, and only the owner rename, cover, share or delete', async () => {
    const { id, tracks } = await playlistWithTracks(2)
    await site(s, owner).addPlaylistCollaborator(id, '@listener')
    await s.sql(`insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, 'editor')`, [id, editor.userId])
    const shared = (await site(s, listener).listNotifications()).notifications.find((n) => n.type === 'playlist_shared')
    expect(shared?.metadata).toMatchObject({ playlist_id: id })
    expect((await site(s, owner).getPlaylistSharing(id)).people.map((p) => [p.username, p.role])).toEqual([['listener', 'viewer'], ['editor', 'editor']])

    const mine = await uploadTrack(editor)
    await site(s, editor).addPlaylistTracks(id, { track_id: mine.id })
    await site(s, editor).movePlaylistTrack(id, mine.id, 0)
    await site(s, editor).removePlaylistTrack(id, tracks[0]!)
    expect((await order(id)).ids).toEqual([mine.id, tracks[1]])
    expect((await site(s, editor).listPlaylists()).playlists.map((p) => p.id)).toContain(id)

    const png = new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0])], { type: 'image/png' })
    const writes: [string, User, () => Promise<unknown>, number][] = [
      ['listener adds', listener, () => site(s, listener).addPlaylistTracks(id, { track_id: tracks[1]! }), 403],
      ['listener moves', listener, () => site(s, listener).movePlaylistTrack(id, mine.id, 1), 403],
      ['listener removes', listener, () => site(s, listener).removePlaylistTrack(id, mine.id), 403],
      ['editor renames', editor, () => site(s, editor).renamePlaylist(id, 'Mine now'), 403],
      ['editor covers', editor, () => site(s, editor).uploadPlaylistCover(id, png), 403],
      ['editor shares', editor, () => site(s, editor).getPlaylistSharing(id), 404],
      ['editor invites', editor, () => site(s, editor).addPlaylistCollaborator(id, 'stranger'), 403],
      ['stranger adds', stranger, () => site(s, stranger).addPlaylistTracks(id, { track_id: tracks[1]! }), 404],
    ]
    for (const [what, , call, status] of writes) expect([what, (await refusal(call())).status]).toEqual([what, status])

    // The listener's copy of a track in it is a file of their own.
    await site(s, listener).savePlaylistTrackToLibrary(id, tracks[1]!)
    const copy = (await listener.client.from('tracks').select('storage_path, source_track_id').eq('user_id', listener.userId).single()).data!
    expect(copy.source_track_id).toBe(tracks[1])
    expect(copy.storage_path.startsWith(`${listener.userId}/`)).toBe(true)

    // Saving the shared playlist gives the listener one of their own.
    await site(s, listener).savePlaylist(id)
    const own = (await listener.client.from('playlists').select('id, name').eq('user_id', listener.userId)).data!
    expect(own.map((p) => p.name)).toEqual(['Road Trip'])
    expect((await order(own[0]!.id)).ids).toEqual([mine.id, tracks[1]])
    expect(await refusal(site(s, stranger).savePlaylist(id))).toMatchObject({ status: 404 })

    // A collaborator's delete leaves; the owner's playlist stays.
    await site(s, editor).deletePlaylist(id)
    expect((await owner.client.from('playlists').select('id').eq('id', id)).data).toHaveLength(1)
    expect((await editor.client.from('playlists').select('id').eq('id', id)).data).toEqual([])
    await site(s, owner).removePlaylistPerson(id, listener.userId)
    expect((await site(s, owner).getPlaylistSharing(id)).people).toEqual([])
  })

  it('stores the cover in the covers bucket, shows one playlist on the profile, and names owners', async () => {
    const first = await playlistWithTracks(0)
    const second = await playlistWithTracks(0)
    const png = new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3])], { type: 'image/png' })
    const { cover_art_path } = await site(s, owner).uploadPlaylistCover(first.id, png)
    expect(cover_art_path).toMatch(new RegExp(`^${owner.userId}/.+\\.png$`))
    const cover = await fetch(`${s.backendOrigin}/storage/v1/object/public/covers/${cover_art_path}`)
    expect([cover.status, cover.headers.get('content-type')]).toEqual([200, 'image/png'])
    expect(await refusal(site(s, owner).uploadPlaylistCover(first.id, new Blob(['not an image'])))).toMatchObject({ status: 400 })
    await site(s, owner).deletePlaylistCover(first.id)
    expect((await fetch(`${s.backendOrigin}/storage/v1/object/public/covers/${cover_art_path}`)).status).toBe(404)

    expect(await site(s, owner).showPlaylistOnProfile(first.id, true)).toEqual({ others_cleared: false })
    expect(await site(s, owner).showPlaylistOnProfile(second.id, true)).toEqual({ others_cleared: true })
    const shown = await s.sql<{ id: string }>(`select id from public.playlists where user_id = $1 and show_on_profile`, [owner.userId])
    expect(shown.map((r) => r.id)).toEqual([second.id])

    await site(s, owner).addPlaylistCollaborator(first.id, 'listener')
    const owners = await site(s, listener).playlistOwners([first.id, second.id])
    expect(owners).toEqual({ owners: { [first.id]: { username: 'owner', display_name: null, avatar_path: null } } })
  })

  it('has one link per playlist, which the owner changes, regenerates and deletes', async () => {
    const { id, tracks } = await playlistWithTracks(2)
    const created = await site(s, owner).createPlaylistShare({ playlist_id: id, allow_download: true, is_public: false, pin: null })
    expect(created.share_url).toBe(`${s.siteOrigin}/playlist-share/${created.token}`)
    expect(await refusal(site(s, owner).createPlaylistShare({ playlist_id: id, allow_download: true, is_public: false, pin: null }))).toMatchObject({ status: 409 })
    expect(await refusal(site(s, stranger).createPlaylistShare({ playlist_id: id, allow_download: true, is_public: false, pin: null }))).toMatchObject({ status: 404 })

    const view = await site(s, stranger).getPlaylistShare(created.token)
    expect(view).toMatchObject({ playlist: { id, name: 'Road Trip', track_count: 2, owner: { username: 'owner' } }, is_private: false, has_pin: false })
    expect(view.tracks.every((t) => typeof t.storage_path === 'string')).toBe(true)
    const saved = await site(s, stranger).saveShare('playlist-share', created.token)
    expect((await stranger.client.rpc('get_playlist_tracks', { p_playlist_id: saved.playlist_id })).data?.map((r: { track_id: string }) => r.track_id)).toEqual(tracks)

    await site(s, owner).updatePlaylistLink(id, { allow_download: false, is_public: true, pin: '2468' })
    expect((await site(s, owner).getPlaylistSharing(id)).share).toMatchObject({ allow_download: false, is_public: true, pin: '2468', view_count: 1 })
    expect((await site(s, listener).getPlaylistShare(created.token)).tracks).toEqual([{}, {}])
    expect(await refusal(site(s, stranger).updatePlaylistLink(id, { allow_download: true, is_public: true, pin: null }))).toMatchObject({ status: 404 })
    await site(s, owner).regeneratePlaylistLink(id)
    expect(await refusal(site(s, stranger).getPlaylistShare(created.token))).toMatchObject({ status: 404 })
    await site(s, owner).deletePlaylistLink(id)
    expect((await site(s, owner).getPlaylistSharing(id)).share).toBeNull()
  })
})
