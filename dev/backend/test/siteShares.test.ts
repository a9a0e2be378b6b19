import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Standin } from '../src/standin.js'
import { mailbox, refusal, signedIn, site, start, subscribed, testPost, until, uploadTrack, type User } from './helpers.js'
import type { ShareLinkOptions } from '../../../ui/lib/site/index.js'

let s: Standin
let alice: User
let bob: User
let carol: User

beforeAll(async () => {
  s = await start()
  alice = await signedIn(s, 'alice')
  bob = await signedIn(s, 'bob')
  carol = await signedIn(s, 'carol')
})
afterAll(async () => {
  await bob.client.removeAllChannels()
  await s.stop()
})

const link = (trackId: string, extra: Partial<ShareLinkOptions> = {}): ShareLinkOptions => ({
  track_id: trackId, expires_in: null, access_code: null, label: null, whitelist: null, username_whitelist: null,
  allow_download: true, is_private: false, allow_feedback: false, ...extra,
})

async function readsObject(who: User, path: string): Promise<boolean> {
  return (await who.client.storage.from('tracks').download(path)).error === null
}

describe('share links', () => {
  it('opens a public link to anyone and saves a copy of its own into the visitor\'s library', async () => {
    const track = await uploadTrack(alice, { title: 'Open Air', artist: 'Alice' })
    const created = await site(s, alice).createShare(link(track.id, { label: 'For the blog' }))
    expect(created.share_url).toBe(`${s.siteOrigin}/share/${created.token}`)
    expect(await site(s).getShare(created.token)).toEqual({
      track: { title: 'Open Air', artist: 'Alice', cover_art_path: null, storage_path: track.storage_path }, is_private: false, has_pin: false,
    })
    const saved = await site(s, bob).saveShare('share', created.token)
    const copy = (await bob.client.from('tracks').select('id, user_id, storage_path, source_track_id').eq('id', saved.track_id!).single()).data!
    expect(copy).toMatchObject({ user_id: bob.userId, source_track_id: track.id })
    expect(copy.storage_path.startsWith(`${bob.userId}/`)).toBe(true)
    expect(await readsObject(bob, copy.storage_path)).toBe(true)
    // Saving again keeps the one copy.
    expect((await site(s, bob).saveShare('share', created.token)).track_id).toBe(saved.track_id)

    const listed = (await site(s, alice).listTrackShares(track.id)).shares
    expect(listed).toEqual([{ id: created.share_id, token: created.token, label: 'For the blog', expires_at: null, allow_download: true, access_code: null, view_count: 1, download_count: 0 }])
    const mine = (await site(s, alice).listMyShares()).shares.find((x) => x.token === created.token)
    expect(mine).toMatchObject({ kind: 'track', object_id: track.id, title: 'Open Air', has_pin: false, invites: [] })
    expect(await refusal(site(s, bob).listTrackShares(track.id))).toMatchObject({ status: 404 })
    expect(await refusal(site(s, bob).createShare(link(track.id)))).toMatchObject({ status: 404 })
    expect(await refusal(site(s, bob).deleteShare(created.token))).toMatchObject({ status: 404 })
    await site(s, alice).deleteShare(created.token)
    expect(await refusal(site(s).getShare(created.token))).toMatchObject({ status: 404 })
  })

  it('asks for the PIN, counts wrong ones, and holds the file back until it is given', async () => {
    const track = await uploadTrack(alice)
    const { token } = await site(s, alice).createShare(link(track.id, { access_code: '4821' }))
    const view = await site(s, bob).getShare(token)
    expect(view).toMatchObject({ has_pin: true, is_private: false })
    expect(view.track.storage_path).toBeUndefined()
    expect(await refusal(site(s, bob).saveShare('share', token))).toEqual({ status: 403, error: 'Ask the owner for access first.' })
    expect(await refusal(site(s, bob).requestAccess('share', token, '0000'))).toEqual({ status: 403, error: 'Wrong PIN.' })
    expect(await site(s, bob).requestAccess('share', token, '4821')).toEqual({ status: 'approved' })
    expect((await site(s, bob).getShare(token)).track.storage_path).toBe(track.storage_path)
    for (let i = 0; i < 5; i++) await refusal(site(s, carol).requestAccess('share', token, '1111'))
    expect(await refusal(site(s, carol).requestAccess('share', token, '4821'))).toMatchObject({ status: 429 })
  })

  it('keeps a link with allow-lists to the people on them', async () => {
    const track = await uploadTrack(alice)
    const byName = await site(s, alice).createShare(link(track.id, { username_whitelist: ['carol'] }))
    const byMail = await site(s, alice).createShare(link(track.id, { whitelist: [bob.email.toUpperCase()] }))
    expect(await refusal(site(s).getShare(byName.token))).toMatchObject({ status: 401 })
    expect(await refusal(site(s, bob).getShare(byName.token))).toMatchObject({ status: 403 })
    expect((await site(s, carol).getShare(byName.token)).track.storage_path).toBe(track.storage_path)
    expect(await refusal(site(s, carol).saveShare('share', byMail.token))).toMatchObject({ status: 403 })
    expect((await site(s, bob).getShare(byMail.token)).track.storage_path).toBe(track.storage_path)
    expect(await refusal(site(s, alice).createShare(link(track.id, { whitelist: ['not an address'] })))).toMatchObject({ status: 400 })
    expect(await refusal(site(s, alice).createShare(link(track.id, { access_code: '12a4' })))).toMatchObject({ status: 400 })
    expect(await refusal(site(s, alice).createShare({ ...link(track.id), expires_in: '1y' as never }))).toMatchObject({ status: 400 })
  })

  it('lets a private link in only after the owner approves, and an encrypted track only once its key is granted', async () => {
    const track = await uploadTrack(alice, { title: 'Sealed', encrypted: true })
    const { token } = await site(s, alice).createShare(link(track.id, { is_private: true }))
    expect(await site(s, bob).getShare(token)).toEqual({ track: { title: 'Sealed', artist: null, cover_art_path: null }, is_private: true, has_pin: false })
    expect(await refusal(site(s, bob).accessStatus('share', token))).toMatchObject({ status: 404 })
    expect(await refusal(site(s, bob).saveShare('share', token))).toMatchObject({ status: 403 })
    expect(await refusal(site(s).requestAccess('share', token))).toMatchObject({ status: 401 })
    expect(await site(s, bob).requestAccess('share', token)).toEqual({ status: 'pending' })
    expect(await site(s, bob).requestAccess('share', token)).toEqual({ status: 'pending' })
    expect(await site(s, carol).requestAccess('share', token)).toEqual({ status: 'pending' })

    const asks = (await site(s, alice).listNotifications()).notifications.filter((n) => n.type === 'access_request' && n.metadata.share_token === token)
    expect(asks).toHaveLength(2)
    const fromBob = asks.find((n) => n.title.includes('@bob'))!
    expect(fromBob.metadata).toMatchObject({ object_type: 'track', track_id: track.id, encrypted: true })
    const requestId = fromBob.metadata.access_request_id!
    expect(await refusal(site(s, carol).answerAccessRequest('share', token, { request_id: requestId, action: 'approve' }))).toMatchObject({ status: 404 })

    await site(s, alice).answerAccessRequest('share', token, { request_id: requestId, action: 'approve', notification_id: fromBob.id })
    const carolAsk = asks.find((n) => n !== fromBob)!
    await site(s, alice).answerAccessRequest('share', token, { request_id: carolAsk.metadata.access_request_id!, action: 'deny', notification_id: carolAsk.id })
    expect(await site(s, bob).accessStatus('share', token)).toEqual({ status: 'approved' })
    expect(await site(s, carol).accessStatus('share', token)).toEqual({ status: 'denied' })
    expect((await site(s, alice).listNotifications()).notifications.filter((n) => n.type === 'access_request' && n.metadata.share_token === token).map((n) => n.read)).toEqual([true, true])
    expect((await site(s, bob).listNotifications()).notifications[0]).toMatchObject({ type: 'access_approved', metadata: { encrypted: true, track_id: track.id } })
    expect(await refusal(site(s, carol).saveShare('share', token))).toMatchObject({ status: 403 })

    // Approved, but the owner's app has not wrapped the key for bob yet.
    expect(await refusal(site(s, bob).saveShare('share', token))).toMatchObject({ status: 403, code: 'encrypted' })
    const missing = await alice.client.rpc('missing_track_key_grants')
    expect(missing.data).toEqual([])
    await s.sql(
      `insert into public.track_key_grants (track_id, file_id, recipient_user_id, recipient_key_id, wrapped_key, granter_user_id)
       select id, file_id, $2, gen_random_uuid(), 'AAAA', user_id from public.tracks where id = $1`,
      [track.id, bob.userId],
    )
    expect(await site(s, bob).saveShare('share', token)).toEqual({ track_id: track.id })
    const shared = await bob.client.rpc('get_tracks_shared_with_me')
    expect(shared.data?.map((r: { track: { id: string } }) => r.track.id)).toContain(track.id)
    expect(await readsObject(bob, track.storage_path)).toBe(true)
  })

  it('sends invitations and marks them opened when the invited person opens the link', async () => {
    const track = await uploadTrack(alice, { title: 'Invited' })
    const { share_id, token } = await site(s, alice).createShare(link(track.id))
    const sent = await site(s, alice).sendInvites(share_id, [carol.email, 'friend@example.org'])
    expect(sent.emailSent).toBe(true)
    expect(sent.invites.map((i) => [i.email, i.opened_at])).toEqual([[carol.email, null], ['friend@example.org', null]])
    expect((await mailbox(s, 'friend@example.org')).at(-1)).toMatchObject({
      type: 'invite', subject: '@alice shared “Invited” with you', code: '', link: `${s.siteOrigin}/share/${token}`,
    })
    expect(await refusal(site(s, bob).listInvites(share_id))).toMatchObject({ status: 404 })
    await site(s, carol).getShare(token)
    const after = (await site(s, alice).listInvites(share_id)).invites
    expect(after.find((i) => i.email === carol.email)?.opened_at).not.toBeNull()
    const mine = (await site(s, alice).listMyShares()).shares.find((x) => x.id === share_id)!
    expect(mine.invites.map((i) => i.email)).toEqual([carol.email, 'friend@example.org'])
  })
})

describe('what visitors of a link do', () => {
  const visit = (who: User | null, token: string, what: 'play' | 'download') =>
    fetch(`${s.siteOrigin}/api/shares/${encodeURIComponent(token)}/${what}`, {
      method: what === 'play' ? 'POST' : 'GET',
      headers: who ? { authorization: `Bearer ${who.token}` } : {},
    })
  const notices = async (token: string) =>
    (await site(s, alice).listNotifications()).notifications.filter((n) => n.metadata.share_token === token).map((n) => [n.type, n.title, n.read])

  it('counts views, plays and downloads of others, and tells the owner once per unread notice', async () => {
    const track = await uploadTrack(alice, { title: 'Counted' })
    const { token } = await site(s, alice).createShare(link(track.id, { label: 'Press' }))
    await site(s, alice).getShare(token)
    expect((await visit(alice, token, 'play')).status).toBe(200)
    expect(await notices(token)).toEqual([])

    await site(s, bob).getShare(token)
    await site(s).getShare(token)
    expect((await visit(null, token, 'play')).status).toBe(200)
    const file = await visit(bob, token, 'download')
    expect(file.status).toBe(200)
    expect(file.headers.get('content-disposition')).toContain('Counted.')
    expect(new Uint8Array(await file.arrayBuffer()).length).toBeGreaterThan(0)
    expect(await notices(token)).toEqual([
      ['share_downloaded', '@bob downloaded “Counted”', false],
      ['share_opened', '@bob opened your link to “Counted”', false],
    ])
    await site(s, alice).markNotificationsRead()
    await site(s, carol).getShare(token)
    expect((await notices(token))[0]).toEqual(['share_opened', '@carol opened your link to “Counted”', false])

    const row = (await site(s, alice).listMyShares()).shares.find((x) => x.token === token)!
    expect([row.view_count, row.play_count, row.download_count]).toEqual([3, 1, 1])
  })

  it('refuses plays, downloads and comments the link does not give', async () => {
    const plain = await uploadTrack(alice)
    const noDownload = await site(s, alice).createShare(link(plain.id, { allow_download: false }))
    expect(await visit(bob, noDownload.token, 'download').then((r) => r.status)).toBe(403)
    const pinned = await site(s, alice).createShare(link(plain.id, { access_code: '1234' }))
    expect(await visit(bob, pinned.token, 'play').then((r) => r.status)).toBe(403)
    expect(await visit(bob, pinned.token, 'download').then((r) => r.status)).toBe(403)
    const sealed = await uploadTrack(alice, { encrypted: true })
    const encrypted = await site(s, alice).createShare(link(sealed.id))
    const refused = await visit(bob, encrypted.token, 'download')
    expect([refused.status, ((await refused.json()) as { code?: string }).code]).toEqual([403, 'encrypted'])
    expect(await visit(bob, 'no-such-token', 'play').then((r) => r.status)).toBe(404)
    const comment = (token: string, text: unknown) =>
      fetch(`${s.siteOrigin}/api/shares/${token}/feedback`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ body: text, timestamp_secs: 12.5 }) })
    expect((await comment(noDownload.token, 'Nice')).status).toBe(403)
    const open = await site(s, alice).createShare(link(plain.id, { allow_feedback: true, label: 'Review' }))
    expect((await comment(open.token, '  ')).status).toBe(400)
    expect((await comment(open.token, 'Love the bridge')).status).toBe(200)
    expect((await site(s, alice).listTrackFeedback(plain.id)).comments).toMatchObject([{ body: 'Love the bridge', timestamp_secs: 12.5, share_label: 'Review', share_token: open.token }])
    const counts = (await site(s, alice).listMyShares()).shares.filter((x) => [noDownload.token, pinned.token, encrypted.token].includes(x.token))
    expect(counts.map((x) => x.download_count + x.play_count)).toEqual([0, 0, 0])
  })
})

describe('an encrypted track\'s link and its people', () => {
  it('creates, changes, regenerates and deletes the link; only its owner manages it', async () => {
    const track = await uploadTrack(alice, { encrypted: true })
    expect(await site(s, alice).getTrackLink(track.id)).toEqual({ share: null, people: [] })
    await site(s, alice).createTrackLink(track.id, { allow_download: false, pin: '1234', expires_in: '7d' })
    const first = (await site(s, alice).getTrackLink(track.id)).share!
    expect(first).toMatchObject({ allow_download: false, pin: '1234', view_count: 0 })
    expect(Date.parse(first.expires_at!) - Date.now()).toBeGreaterThan(6.9 * 86_400_000)
    await site(s, alice).updateTrackLink(track.id, { allow_download: true, pin: null })
    expect((await site(s, alice).getTrackLink(track.id)).share).toMatchObject({ allow_download: true, pin: null, expires_at: first.expires_at })
    await site(s, alice).updateTrackLink(track.id, { allow_download: true, pin: null, expires_in: 'never' })
    expect((await site(s, alice).getTrackLink(track.id)).share?.expires_at).toBeNull()

    const oldToken = decodeURIComponent(first.url.split('/share/')[1]!)
    expect((await site(s, bob).getShare(oldToken)).is_private).toBe(true)
    await site(s, alice).regenerateTrackLink(track.id)
    const renewed = (await site(s, alice).getTrackLink(track.id)).share!
    expect(renewed.url).not.toBe(first.url)
    expect(await refusal(site(s, bob).getShare(oldToken))).toMatchObject({ status: 404 })
    expect(await refusal(site(s, bob).requestAccess('share', oldToken))).toMatchObject({ status: 404 })

    for (const call of [
      () => site(s, bob).getTrackLink(track.id),
      () => site(s, bob).updateTrackLink(track.id, { allow_download: true, pin: null }),
      () => site(s, bob).regenerateTrackLink(track.id),
      () => site(s, bob).deleteTrackLink(track.id),
    ]) expect(await refusal(call())).toMatchObject({ status: 404 })
    await site(s, alice).deleteTrackLink(track.id)
    expect((await site(s, alice).getTrackLink(track.id)).share).toBeNull()
  })

  it('shares a track by user name: a pending share and a realtime notification, then accept or decline', async () => {
    const track = await uploadTrack(alice, { title: 'For Friends' })
    const events: { new: { type: string } }[] = []
    const channel = bob.client
      .channel(`notifications:${bob.userId}`)
      .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'notifications', filter: `user_id=eq.${bob.userId}` }, (p) => events.push(p as never))
    await subscribed(channel)

    await site(s, alice).addTrackPerson(track.id, '@Bob')
    await site(s, alice).addTrackPerson(track.id, 'carol')
    await until(() => events.length > 0)
    expect(events.map((e) => e.new.type)).toEqual(['track_shared'])
    const note = (await site(s, bob).listNotifications()).notifications.find((n) => n.metadata.track_id === track.id)!
    expect(note).toMatchObject({ type: 'track_shared', title: '@alice shared “For Friends” with you', read: false })
    expect((await site(s, alice).getTrackLink(track.id)).people.map((p) => [p.username, p.source])).toEqual([['bob', 'invited'], ['carol', 'invited']])

    expect(await refusal(site(s, carol).answerTrackShare(note.metadata.track_share_id!, 'accept'))).toMatchObject({ status: 404 })
    await site(s, bob).answerTrackShare(note.metadata.track_share_id!, 'accept', note.id)
    const carolNote = (await site(s, carol).listNotifications()).notifications.find((n) => n.metadata.track_id === track.id)!
    await site(s, carol).answerTrackShare(carolNote.metadata.track_share_id!, 'decline', carolNote.id)
    expect((await site(s, alice).getTrackLink(track.id)).people.map((p) => [p.username, p.source])).toEqual([['bob', 'ready']])
    expect((await site(s, bob).listNotifications()).notifications.find((n) => n.id === note.id)?.read).toBe(true)
    expect(await readsObject(bob, track.storage_path)).toBe(true)
    expect(await readsObject(carol, track.storage_path)).toBe(false)

    expect(await refusal(site(s, alice).addTrackPerson(track.id, 'nobody_at_all'))).toMatchObject({ status: 404 })
    expect(await refusal(site(s, alice).addTrackPerson(track.id, 'alice'))).toMatchObject({ status: 400 })
    expect(await refusal(site(s, bob).addTrackPerson(track.id, 'carol'))).toMatchObject({ status: 404 })
    await site(s, alice).removeTrackPerson(track.id, bob.userId)
    expect((await site(s, alice).getTrackLink(track.id)).people).toEqual([])
    expect(await readsObject(bob, track.storage_path)).toBe(false)
  })

  it('tells which people can listen, still wait for their key, or have no key yet', async () => {
    const track = await uploadTrack(alice, { encrypted: true })
    for (const name of ['bob', 'carol']) await site(s, alice).addTrackPerson(track.id, name)
    for (const who of [bob, carol]) {
      const n = (await site(s, who).listNotifications()).notifications.find((x) => x.metadata.track_id === track.id)!
      await site(s, who).answerTrackShare(n.metadata.track_share_id!, 'accept', n.id)
    }
    await s.sql(`insert into public.user_keys (user_id, key_id, public_key) values ($1, gen_random_uuid(), 'AAAA')`, [bob.userId])
    const sources = async () => Object.fromEntries((await site(s, alice).getTrackLink(track.id)).people.map((p) => [p.username, p.source]))
    expect(await sources()).toEqual({ bob: 'pending', carol: 'needs_key' })
    await s.sql(
      `insert into public.track_key_grants (track_id, file_id, recipient_user_id, recipient_key_id, wrapped_key, granter_user_id)
       select id, file_id, $2, gen_random_uuid(), 'AAAA', user_id from public.tracks where id = $1`,
      [track.id, bob.userId],
    )
    expect(await sources()).toEqual({ bob: 'ready', carol: 'needs_key' })
  })
})

describe('signed out', () => {
  it('refuses every call that needs a bearer with 401', async () => {
    const anon = site(s)
    const calls: [string, () => Promise<unknown>][] = [
      ['shares mine', () => anon.listMyShares()],
      ['create share', () => anon.createShare(link(alice.userId))],
      ['notifications', () => anon.listNotifications()],
      ['playlists', () => anon.listPlaylists()],
      ['search', () => anon.search('x')],
      ['analytics', () => anon.analyticsOverview()],
      ['save share', () => anon.saveShare('share', 'whatever')],
      ['track link', () => anon.getTrackLink(alice.userId)],
      ['featured save', () => anon.saveFeatured('alice')],
      ['privacy', () => anon.setPrivacy('is_public', false)],
      ['delete account', () => anon.deleteAccount()],
    ]
    for (const [what, call] of calls) expect([what, (await refusal(call())).status]).toEqual([what, 401])
    expect(await refusal(site(s, { token: 'forged' }).listNotifications())).toMatchObject({ status: 401 })
  })
})

// Last: moving the clock ends every session signed in before it.
describe('expiry', () => {
  it('ends a link after its time, for everyone', async () => {
    const track = await uploadTrack(alice)
    const day = await site(s, alice).createShare(link(track.id, { expires_in: '24h' }))
    const month = await site(s, alice).createShare(link(track.id, { expires_in: '30d' }))
    expect((await site(s, bob).getShare(day.token)).track.storage_path).toBe(track.storage_path)
    await testPost(s, '/clock', { advance_seconds: 25 * 3600 })
    const later = await signedIn(s)
    expect(await refusal(site(s, later).getShare(day.token))).toEqual({ status: 410, error: 'This link has expired.' })
    expect(await refusal(site(s, later).saveShare('share', day.token))).toMatchObject({ status: 410 })
    expect((await site(s, later).getShare(month.token)).track.storage_path).toBe(track.storage_path)
  })
})
