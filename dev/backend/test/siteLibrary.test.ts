import { randomUUID } from 'node:crypto'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Standin } from '../src/standin.js'
import { refusal, signedIn, site, start, uploadTrack, type User } from './helpers.js'

let s: Standin
let alice: User
let bob: User

beforeAll(async () => {
  s = await start()
  alice = await signedIn(s, 'alice')
  bob = await signedIn(s, 'bob')
})
afterAll(async () => {
  await s.stop()
})

const png = () => new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 7, 7])], { type: 'image/png' })

async function plays(listener: User, trackId: string, n: number, daysAgo = 0) {
  await s.sql(
    `insert into public.user_play_events (user_id, track_id, created_at) select $1, $2, now() - make_interval(days => $4) from generate_series(1, $3)`,
    [listener.userId, trackId, n, daysAgo],
  )
}

describe('tracks', () => {
  it('edits only the owner\'s track, with checked values', async () => {
    const track = await uploadTrack(alice)
    await site(s, alice).updateTrack(track.id, { title: '  New Title ', artist: null, year: 1999, bpm: 120, cover_art_path: `${alice.userId}/${track.id}.jpg` })
    const row = (await alice.client.from('tracks').select('title, artist, year, bpm, cover_art_path').eq('id', track.id).single()).data
    expect(row).toEqual({ title: 'New Title', artist: null, year: 1999, bpm: 120, cover_art_path: `${alice.userId}/${track.id}.jpg` })
    const bad: [string, Record<string, unknown>][] = [
      ['empty title', { title: ' ' }],
      ['year as text', { year: '1999' }],
      ['fractional bpm', { bpm: 120.5 }],
      ['cover of another user', { cover_art_path: `${bob.userId}/x.jpg` }],
      ['cover leaving the folder', { cover_art_path: `${alice.userId}/../x.jpg` }],
    ]
    for (const [what, edit] of bad) expect([what, (await refusal(site(s, alice).updateTrack(track.id, edit))).status]).toEqual([what, 400])
    expect(await refusal(site(s, bob).updateTrack(track.id, { title: 'Mine' }))).toMatchObject({ status: 404 })
  })

  it('uploads, lists and activates versions; the active file is the track\'s file', async () => {
    const track = await uploadTrack(alice, { duration: 100 })
    expect((await site(s, alice).listTrackVersions(track.id)).versions).toMatchObject([{ version_number: 1, is_active: true }])
    const path = `${alice.userId}/${track.id}_v${Date.now()}.wav`
    const body = { storage_path: path, file_size: 5, format: 'wav', duration: 90, bitrate: 1411, original_filename: 'take2.wav' }
    expect(await refusal(site(s, alice).addTrackVersion(track.id, body))).toEqual({ status: 400, error: 'Upload the file first.' })
    await alice.client.storage.from('tracks').upload(path, new Blob(['wave!'], { type: 'audio/wav' }))
    for (const other of [`${bob.userId}/${track.id}_v1.wav`, `${alice.userId}/${randomUUID()}_v1.wav`, `${alice.userId}/${track.id}.wav`]) {
      expect(await refusal(site(s, alice).addTrackVersion(track.id, { ...body, storage_path: other }))).toMatchObject({ status: 400 })
    }
    await site(s, alice).addTrackVersion(track.id, body)
    expect(await refusal(site(s, bob).addTrackVersion(track.id, body))).toMatchObject({ status: 404 })
    const versions = (await site(s, alice).listTrackVersions(track.id)).versions
    expect(versions.map((v) => [v.version_number, v.is_active, v.format])).toEqual([[2, false, 'wav'], [1, true, 'mp3']])
    await site(s, alice).activateTrackVersion(track.id, versions[0]!.id)
    expect((await alice.client.from('tracks').select('storage_path, duration, format').eq('id', track.id).single()).data).toEqual({ storage_path: path, duration: 90, format: 'wav' })
    await site(s, alice).activateTrackVersion(track.id, versions[1]!.id)
    expect((await alice.client.from('tracks').select('storage_path').eq('id', track.id).single()).data?.storage_path).toBe(track.storage_path)
    expect(await refusal(site(s, alice).activateTrackVersion(track.id, randomUUID()))).toMatchObject({ status: 404 })
  })

  it('lists and deletes comments on the owner\'s track only', async () => {
    const track = await uploadTrack(alice)
    const [c] = await s.sql<{ id: string }>(`insert into public.track_feedback (track_id, body, commenter_name, timestamp_secs) values ($1, 'Great hook', 'Sam', 42) returning id`, [track.id])
    expect((await site(s, alice).listTrackFeedback(track.id)).comments).toMatchObject([{ id: c!.id, body: 'Great hook', commenter_name: 'Sam', timestamp_secs: 42, share_label: null, share_token: null }])
    expect(await refusal(site(s, bob).listTrackFeedback(track.id))).toMatchObject({ status: 404 })
    expect(await refusal(site(s, bob).deleteTrackFeedback(track.id, c!.id))).toMatchObject({ status: 404 })
    await site(s, alice).deleteTrackFeedback(track.id, c!.id)
    expect((await site(s, alice).listTrackFeedback(track.id)).comments).toEqual([])
  })

  it('downloads a plain track under its title to whoever may read it, never an encrypted one', async () => {
    const track = await uploadTrack(alice, { title: 'Night Drive', bytes: Buffer.from('the bytes') })
    const got = await site(s, alice).downloadTrack(track.id)
    expect([await got.data.text(), got.fileName]).toEqual(['the bytes', 'Night Drive.mp3'])
    expect(await refusal(site(s, bob).downloadTrack(track.id))).toMatchObject({ status: 404 })
    const sealed = await uploadTrack(alice, { encrypted: true })
    expect(await refusal(site(s, alice).downloadTrack(sealed.id))).toMatchObject({ status: 403, code: 'encrypted' })
  })

  it('keeps waveforms writable by the track\'s owner only', async () => {
    const track = await uploadTrack(alice)
    expect(await refusal(site(s, alice).getWaveform(track.id))).toMatchObject({ status: 404 })
    const points = Array.from({ length: 300 }, (_, i) => i % 256)
    await site(s, alice).saveWaveform(track.id, points)
    expect(await site(s, alice).getWaveform(track.id)).toEqual({ points })
    // A stranger's track is as if it did not exist; one shared with them is theirs to see, not to write.
    expect(await refusal(site(s, bob).saveWaveform(track.id, [1, 2, 3]))).toMatchObject({ status: 404 })
    expect(await refusal(site(s, bob).getWaveform(track.id))).toMatchObject({ status: 404 })
    await site(s, alice).addTrackPerson(track.id, 'bob')
    expect(await site(s, bob).getWaveform(track.id)).toEqual({ points })
    expect(await refusal(site(s, bob).saveWaveform(track.id, [1, 2, 3]))).toMatchObject({ status: 403 })
    for (const bad of [[], [256], [1.5], Array(1001).fill(1)]) expect((await refusal(site(s, alice).saveWaveform(track.id, bad))).status).toBe(400)
    expect(await site(s, alice).getWaveform(track.id)).toEqual({ points })
  })

  it('deletes a track with its objects; a second delete answers 404', async () => {
    const track = await uploadTrack(alice, { encrypted: true, webCopy: true })
    await site(s, alice).deleteTrack(track.id)
    const left = await s.sql(`select name from storage.objects where name = any($1::text[])`, [[track.storage_path, track.web_storage_path]])
    expect(left).toEqual([])
    expect(await refusal(site(s, alice).deleteTrack(track.id))).toMatchObject({ status: 404 })
  })
})

describe('search and analytics', () => {
  it('finds the caller\'s own tracks and playlists and public people, treating wildcards as text', async () => {
    const me = await signedIn(s, 'searcher')
    const hit = await uploadTrack(me, { title: '100% Summer', artist: 'Waves' })
    await uploadTrack(me, { title: '1000 Summers' })
    await uploadTrack(alice, { title: '100% Summer too' })
    await site(s, me).createPlaylist('Summer 100%')
    await site(s, alice).setPrivacy('is_public', true)
    const found = await site(s, me).search('  100%  ')
    expect(found.tracks.map((t) => t.id)).toEqual([hit.id])
    expect(found.tracks[0]).toEqual({ id: hit.id, title: '100% Summer', artist: 'Waves', duration: 180, format: 'mp3', cover_art_path: null, storage_path: hit.storage_path, encryption_version: null, web_storage_path: null })
    expect(found.playlists.map((p) => p.name)).toEqual(['Summer 100%'])
    expect((await site(s, me).search('ALI')).profiles).toMatchObject([{ username: 'alice' }])
    await site(s, alice).setPrivacy('is_public', false)
    expect((await site(s, me).search('ali')).profiles).toEqual([])
    await site(s, alice).setPrivacy('is_public', true)
    expect(await site(s, me).search(' ')).toEqual({ tracks: [], playlists: [], profiles: [] })
  })

  it('sums plays, listeners, comments and link views of the caller\'s tracks over the last 30 days', async () => {
    const artist = await signedIn(s)
    const a = await uploadTrack(artist, { title: 'A' })
    const b = await uploadTrack(artist, { title: 'B' })
    await plays(alice, a.id, 3)
    await plays(bob, a.id, 1, 2)
    await plays(bob, b.id, 2, 40)
    await plays(artist, a.id, 5, 0)
    await s.sql(`insert into public.track_feedback (track_id, body) values ($1, 'nice'), ($2, 'ok')`, [a.id, b.id])
    await s.sql(`insert into public.user_play_events (user_id, track_id) select $1, id from public.tracks where user_id = $1`, [bob.userId])
    const share = await site(s, artist).createShare({ track_id: a.id, expires_in: null, access_code: null, label: 'Promo', whitelist: null, username_whitelist: null, allow_download: true, is_private: false, allow_feedback: true })
    await site(s, bob).getShare(share.token)

    const o = await site(s, artist).analyticsOverview()
    expect(o.trackStats).toEqual([
      { id: a.id, title: 'A', cover_art_path: null, play_count: 9, unique_listeners: 3, comment_count: 1 },
      { id: b.id, title: 'B', cover_art_path: null, play_count: 0, unique_listeners: 0, comment_count: 1 },
    ])
    expect([o.totalPlays, o.uniqueListeners, o.totalComments]).toEqual([9, 3, 2])
    expect(o.topShares).toEqual([{ label: 'Promo', token: share.token, view_count: 1 }])
    expect(o.playsByDay.length).toBeGreaterThanOrEqual(30)
    expect(o.playsByDay.reduce((n, d) => n + d.plays, 0)).toBe(9)
    expect(o.playsByDay.at(-1)?.plays).toBe(8)
    expect((await site(s, alice).analyticsOverview()).trackStats.map((t) => t.id)).not.toContain(a.id)

    // New plays are added to the kept sums; one stored as 40 days old stays out of the window.
    const carol = await signedIn(s)
    await plays(carol, b.id, 4)
    await plays(carol, b.id, 1, 40)
    const more = await site(s, artist).analyticsOverview()
    expect(more.trackStats.map((t) => [t.title, t.play_count, t.unique_listeners])).toEqual([['A', 9, 3], ['B', 4, 1]])
    expect([more.totalPlays, more.uniqueListeners, more.playsByDay.at(-1)?.plays]).toEqual([13, 4, 12])
    // Plays that go with a deleted track are summed again without it.
    await site(s, artist).deleteTrack(a.id)
    const after = await site(s, artist).analyticsOverview()
    expect(after.trackStats.map((t) => [t.title, t.play_count])).toEqual([['B', 4]])
    expect([after.totalPlays, after.uniqueListeners, after.totalComments]).toEqual([4, 1, 1])
  })
})

describe('profile and settings', () => {
  it('stores the photo in the avatars bucket and removes it again', async () => {
    const me = await signedIn(s, 'photo_person')
    const { avatar_path } = await site(s, me).uploadAvatar(png())
    expect(avatar_path.startsWith(`${me.userId}/`)).toBe(true)
    expect((await fetch(`${s.backendOrigin}/storage/v1/object/public/avatars/${avatar_path}`)).status).toBe(200)
    expect((await site(s, me).getProfile()).profile?.avatar_path).toBe(avatar_path)
    expect(await refusal(site(s, me).uploadAvatar(new Blob(['<svg/>'], { type: 'image/svg+xml' })))).toMatchObject({ status: 400 })
    await site(s, me).deleteAvatar()
    expect((await fetch(`${s.backendOrigin}/storage/v1/object/public/avatars/${avatar_path}`)).status).toBe(404)
    expect((await site(s, me).getProfile()).profile?.avatar_path).toBeNull()
    const changed = await site(s, me).markPasswordChanged()
    const stored = (await me.client.from('profiles').select('password_changed_at').eq('id', me.userId).single()).data?.password_changed_at
    expect(Date.parse(stored)).toBe(Date.parse(changed.password_changed_at))
  })

  it('switches exactly the four privacy columns and refuses anything else', async () => {
    const me = await signedIn(s, 'private_person')
    for (const column of ['is_public', 'show_top_tracks', 'show_top_playlists', 'show_hours'] as const) {
      expect(await site(s, me).setPrivacy(column, false)).toEqual({ [column]: false })
    }
    const row = (await me.client.from('profiles').select('is_public, show_top_tracks, show_top_playlists, show_hours').eq('id', me.userId).single()).data
    expect(row).toEqual({ is_public: false, show_top_tracks: false, show_top_playlists: false, show_hours: false })
    for (const column of ['username', 'featured_track_id', 'is_public; drop table tracks', 'IS_PUBLIC']) {
      expect([column, (await refusal(site(s, me).setPrivacy(column as never, true))).status]).toEqual([column, 400])
    }
    expect(await refusal(site(s, me).setPrivacy('is_public', 'yes' as never))).toMatchObject({ status: 400 })
  })

  it('counts the caller\'s listening in the stats, with saves of the featured track', async () => {
    const me = await signedIn(s, 'listener_stats')
    const song = await uploadTrack(me, { title: 'Loop', duration: 360 })
    await plays(me, song.id, 10)
    await plays(me, song.id, 5, 20)
    expect((await me.client.from('profiles').update({ featured_track_id: song.id }).eq('id', me.userId)).error).toBeNull()
    await s.sql(`update public.tracks set is_public = true where id = $1`, [song.id])
    await site(s, me).setPrivacy('is_public', true)
    await site(s, alice).saveFeatured('listener_stats')
    const stats = await site(s, me).getProfileStats()
    expect(stats.top_tracks_week).toEqual([{ id: song.id, title: 'Loop', cover_url: null, play_count: 10 }])
    expect(stats.top_tracks_month[0]?.play_count).toBe(15)
    expect(stats.hours_listened).toBe(1.5)
    expect(stats.featured_track_saves).toBe(1)
    expect((await site(s, me).getProfile()).stats).toEqual({ track_count: 1, playlist_count: 0, play_count: 15 })
  })
})

describe('public profiles', () => {
  it('starts a new account private: others learn only that the name exists, and none of its listening', async () => {
    const quiet = await signedIn(s, 'quiet_one')
    await site(s, quiet).saveProfile({ username: 'quiet_one', display_name: 'Quiet Person', bio: 'my bio' })
    const sealed = await uploadTrack(quiet, { title: 'Sealed Demo', encrypted: true })
    const { playlist } = await site(s, quiet).createPlaylist('Late Mixes')
    await site(s, quiet).addPlaylistTracks(playlist.id, { track_ids: [sealed.id] })
    await plays(quiet, sealed.id, 7)

    const own = (await quiet.client.from('profiles').select('is_public, show_top_tracks, show_top_playlists, show_hours').eq('id', quiet.userId).single()).data
    expect(own).toEqual({ is_public: false, show_top_tracks: false, show_top_playlists: false, show_hours: false })

    for (const viewer of [site(s, bob), site(s)]) {
      const profile = await viewer.getPublicProfile('quiet_one')
      expect(profile).toEqual({
        found: true, username: 'quiet_one', is_public: false, display_name: null, bio: null, avatar_url: null, created_at: null,
        hours_listened: null, featured_track: null, top_tracks: null, top_playlists: null, public_playlists: [],
      })
    }
    const found = await site(s, bob).search('quiet')
    expect(found.profiles).toEqual([])
    expect(JSON.stringify(found)).not.toMatch(/Sealed Demo|Late Mixes|Quiet Person/)

    // Each switch shows only its own part, and only while the profile itself is public.
    await site(s, quiet).setPrivacy('show_top_tracks', true)
    expect((await site(s, bob).getPublicProfile('quiet_one')).top_tracks).toBeNull()
    await site(s, quiet).setPrivacy('is_public', true)
    expect(await site(s, bob).getPublicProfile('quiet_one')).toMatchObject({
      display_name: 'Quiet Person', top_tracks: [{ id: sealed.id, title: 'Sealed Demo', play_count: 7 }], top_playlists: null, hours_listened: null,
    })
    expect((await site(s, bob).search('quiet')).profiles).toMatchObject([{ username: 'quiet_one' }])
  })

  it('publishes what the user allows and plays and saves only a playable featured track', async () => {
    const star = await signedIn(s, 'star')
    for (const column of ['is_public', 'show_top_tracks', 'show_top_playlists', 'show_hours'] as const) await site(s, star).setPrivacy(column, true)
    const plain = await uploadTrack(star, { title: 'Hit', bytes: Buffer.from('hit bytes') })
    const sealed = await uploadTrack(star, { title: 'Sealed', encrypted: true })
    const feature = (id: string) => star.client.from('profiles').update({ featured_track_id: id }).eq('id', star.userId)
    expect((await feature(sealed.id)).error?.message).toContain('row-level security')
    expect((await feature((await uploadTrack(alice)).id)).error?.message).toContain('row-level security')
    expect((await feature(plain.id)).error).toBeNull()
    await plays(star, plain.id, 4)
    // A track someone shared with the star is not the star's to publish.
    const secret = await uploadTrack(alice, { title: 'Unreleased' })
    await s.sql(`insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status) values ($1, $2, $3, 'accepted')`, [secret.id, alice.userId, star.userId])
    await plays(star, secret.id, 9)
    const { playlist } = await site(s, star).createPlaylist('Best of')
    await site(s, star).addPlaylistTracks(playlist.id, { track_ids: [plain.id, secret.id, sealed.id] })
    await site(s, star).createPlaylistShare({ playlist_id: playlist.id, allow_download: true, is_public: true, pin: null })
    const { playlist: hidden } = await site(s, star).createPlaylist('Drafts')

    const profile = await site(s).getPublicProfile('STAR')
    expect(profile).toMatchObject({
      found: true, username: 'star', is_public: true, hours_listened: 0.7,
      featured_track: { id: plain.id, title: 'Hit', play_count: 4, save_count: 0 },
      top_tracks: [{ id: plain.id, title: 'Hit', cover_url: null, play_count: 4 }],
      public_playlists: [{ id: playlist.id, name: 'Best of', cover_url: null, track_count: 2 }],
    })
    expect(profile.public_playlists.map((p) => p.id)).not.toContain(hidden.id)
    const stream = await site(s).featuredStream('star')
    expect(await (await fetch(stream.url)).text()).toBe('hit bytes')

    expect(await refusal(site(s).saveFeatured('star'))).toMatchObject({ status: 401 })
    expect(await site(s, bob).saveFeatured('star')).toEqual({ already_saved: false })
    expect(await site(s, bob).saveFeatured('star')).toEqual({ already_saved: true })
    expect((await site(s).getPublicProfile('star')).featured_track?.save_count).toBe(1)

    expect((await site(s).publicPlaylistTracks(playlist.id)).tracks.map((t) => t.title)).toEqual(['Hit', 'Sealed'])
    expect(await (await fetch((await site(s).publicPlaylistStream(playlist.id, plain.id)).url)).text()).toBe('hit bytes')
    expect(await refusal(site(s).publicPlaylistStream(playlist.id, sealed.id))).toMatchObject({ status: 404 })
    expect(await refusal(site(s).publicPlaylistTracks(hidden.id))).toMatchObject({ status: 404 })
    expect(await refusal(site(s).savePublicPlaylist(playlist.id))).toMatchObject({ status: 401 })
    expect(await refusal(site(s).publicPlaylistStream(playlist.id, secret.id))).toMatchObject({ status: 404 })
    await site(s, bob).savePublicPlaylist(playlist.id)
    const copy = (await bob.client.from('playlists').select('id').eq('user_id', bob.userId).eq('name', 'Best of').single()).data!
    expect((await bob.client.rpc('get_playlist_tracks', { p_playlist_id: copy.id })).data?.map((r: { title: string }) => r.title)).toEqual(['Hit', 'Sealed'])
    expect((await bob.client.storage.from('tracks').download(secret.storage_path)).error).not.toBeNull()

    for (const column of ['show_top_tracks', 'show_top_playlists', 'show_hours'] as const) await site(s, star).setPrivacy(column, false)
    expect(await site(s).getPublicProfile('star')).toMatchObject({ top_tracks: null, top_playlists: null, hours_listened: null })
    await site(s, star).setPrivacy('is_public', false)
    expect(await site(s).getPublicProfile('star')).toMatchObject({ found: true, is_public: false, featured_track: null, public_playlists: [], bio: null })
    expect(await refusal(site(s).featuredStream('star'))).toMatchObject({ status: 404 })
    expect(await refusal(site(s).getPublicProfile('nobody_here'))).toMatchObject({ status: 404 })
  })
})

describe('notifications', () => {
  it('lists the caller\'s own notifications and marks chosen ones or all read', async () => {
    const me = await signedIn(s)
    const ids = (await s.sql<{ id: string }>(
      `insert into public.notifications (user_id, type, title, created_at) select $1, 'share_opened', 'n' || i, now() - make_interval(mins => i) from generate_series(1, 3) i returning id`,
      [me.userId],
    )).map((r) => r.id)
    await s.sql(`insert into public.notifications (user_id, type, title) values ($1, 'share_opened', 'not yours')`, [bob.userId])
    const read = async () => (await site(s, me).listNotifications()).notifications.map((n) => [n.title, n.read])
    expect(await read()).toEqual([['n1', false], ['n2', false], ['n3', false]])
    await site(s, me).markNotificationsRead([ids[1]!])
    expect(await read()).toEqual([['n1', false], ['n2', true], ['n3', false]])
    await site(s, bob).markNotificationsRead([ids[0]!])
    expect((await read())[0]).toEqual(['n1', false])
    await site(s, me).markNotificationsRead()
    expect(await read()).toEqual([['n1', true], ['n2', true], ['n3', true]])
    expect(await refusal(site(s, me).markNotificationsRead(['not-an-id']))).toMatchObject({ status: 400 })
  })
})

describe('row rules', () => {
  it('shows the site\'s tables only to their owners and lets the pages write none of them', async () => {
    const track = await uploadTrack(alice)
    await site(s, alice).createShare({ track_id: track.id, expires_in: null, access_code: '1234', label: null, whitelist: null, username_whitelist: null, allow_download: true, is_private: false, allow_feedback: false })
    await site(s, alice).saveWaveform(track.id, [1, 2])
    for (const table of ['shares', 'track_waveforms']) {
      expect([table, (await alice.client.from(table).select('*').eq('track_id', track.id)).data?.length]).toEqual([table, 1])
      expect([table, (await bob.client.from(table).select('*').eq('track_id', track.id)).data]).toEqual([table, []])
    }
    const forged = await bob.client.from('shares').insert({ token: 'x', user_id: bob.userId, kind: 'track', track_id: track.id })
    expect(forged.error?.code).toBe('42501')
    expect((await alice.client.from('notifications').insert({ user_id: bob.userId, type: 'share_opened', title: 'spoof' })).error?.code).toBe('42501')
  })

  it('lets only the two people of a track share delete it, and records plays only as the caller', async () => {
    const carol = await signedIn(s, 'carol')
    const track = await uploadTrack(alice)
    await site(s, alice).addTrackPerson(track.id, 'bob')
    const [share] = await s.sql<{ id: string }>(`select id from public.track_user_shares where track_id = $1`, [track.id])
    await carol.client.from('track_user_shares').delete().eq('id', share!.id)
    expect(await s.sql(`select 1 from public.track_user_shares where id = $1`, [share!.id])).toHaveLength(1)
    expect((await bob.client.from('track_user_shares').delete().eq('id', share!.id)).error).toBeNull()
    expect(await s.sql(`select 1 from public.track_user_shares where id = $1`, [share!.id])).toHaveLength(0)

    const mine = await uploadTrack(bob)
    expect((await bob.client.from('user_play_events').insert({ user_id: bob.userId, track_id: mine.id })).error).toBeNull()
    expect((await bob.client.from('user_play_events').insert({ user_id: alice.userId, track_id: mine.id })).error?.code).toBe('42501')
    expect((await carol.client.from('user_play_events').insert({ user_id: carol.userId, track_id: mine.id })).error?.code).toBe('42501')
  })
})

// Last: the account is gone afterwards.
describe('account deletion', () => {
  it('removes the account\'s rows and stored objects', async () => {
    const leaving = await signedIn(s, 'leaving')
    const track = await uploadTrack(leaving, { webCopy: true })
    await site(s, leaving).uploadAvatar(png())
    const { playlist } = await site(s, leaving).createPlaylist('Mine')
    await site(s, leaving).uploadPlaylistCover(playlist.id, png())
    await site(s, leaving).deleteAccount()
    expect(await s.sql(`select name from storage.objects where (storage.foldername(name))[1] = $1`, [leaving.userId])).toEqual([])
    for (const table of ['tracks', 'playlists']) expect(await s.sql(`select 1 from public.${table} where user_id = $1`, [leaving.userId])).toEqual([])
    expect(await s.sql(`select 1 from public.profiles where id = $1`, [leaving.userId])).toEqual([])
    expect(await s.sql(`select 1 from public.tracks where id = $1`, [track.id])).toEqual([])
    expect(await refusal(site(s, leaving).getProfile())).toMatchObject({ status: 401 })
    expect(await refusal(site(s).lookupUsername('leaving'))).toMatchObject({ status: 404 })
  })
})
