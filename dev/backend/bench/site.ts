// Answers of the site's list endpoints for one large account: 10,000 tracks, 500 playlists and
// 100,000 play events. Prints the median and 95th percentile of each over repeated requests.
//   npm --prefix dev/backend run bench
import { performance } from 'node:perf_hooks'
import { createSiteClient } from '../../../ui/lib/site/index.js'
import { startStandin } from '../src/standin.js'

const TRACKS = 10_000
const PLAYLISTS = 500
const PLAYS = 100_000
const SHARES = 300
const NOTIFICATIONS = 2_000
const LISTENERS = 50
const RUNS = 40
const TARGET_MS = 50

const s = await startStandin({ backendPort: 0, sitePort: 0, testEndpoints: true, log: () => {} })
try {
  const seedUser = async (email: string, username: string) => {
    const res = await fetch(`${s.backendOrigin}/__test/users`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email, password: 'Passw0rd!', username }),
    })
    return ((await res.json()) as { id: string }).id
  }
  const owner = await seedUser('bench@example.com', 'bench_owner')
  const listeners: string[] = []
  for (let i = 0; i < LISTENERS; i++) listeners.push(await seedUser(`listener${i}@example.com`, `listener_${i}`))

  const token = await (async () => {
    const res = await fetch(`${s.backendOrigin}/auth/v1/token?grant_type=password`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', apikey: s.anonKey },
      body: JSON.stringify({ email: 'bench@example.com', password: 'Passw0rd!' }),
    })
    return ((await res.json()) as { access_token: string }).access_token
  })()

  const started = performance.now()
  await s.sql(
    `insert into public.tracks (user_id, title, artist, album, duration, format, file_size, storage_path, original_filename, created_at)
     select $1::uuid, 'Track ' || i || case when i % 10 = 0 then ' night' else '' end, 'Artist ' || (i % 200), 'Album ' || (i % 800),
            120 + i % 240, 'mp3', 1000000, $1::text || '/' || gen_random_uuid() || '.mp3', 'track' || i || '.mp3', now() - make_interval(mins => i)
     from generate_series(1, $2) i`,
    [owner, TRACKS],
  )
  await s.sql(
    `insert into public.playlists (user_id, name, created_at) select $1, 'Playlist ' || i || case when i % 10 = 0 then ' night' else '' end, now() - make_interval(mins => i)
     from generate_series(1, $2) i`,
    [owner, PLAYLISTS],
  )
  // Indexing one array of the account's track ids keeps the seeding linear.
  const ids = `(select array_agg(id order by created_at) as ids from public.tracks where user_id = $1) a`
  await s.sql(
    `insert into public.playlist_tracks (playlist_id, track_id, position)
     select p.id, a.ids[1 + (p.k * 17 + n) % ${TRACKS}], n
     from (select id, row_number() over () as k from public.playlists where user_id = $1) p, generate_series(0, 19) n, ${ids}`,
    [owner],
  )
  await s.sql(
    `insert into public.user_play_events (user_id, track_id, created_at)
     select ($2::uuid[])[1 + (i % $4)], a.ids[1 + (i * 31) % ${TRACKS}], now() - make_interval(mins => (i * 7) % (60 * 24 * 60))
     from generate_series(1, $3) i, ${ids}`,
    [owner, listeners, PLAYS, LISTENERS],
  )
  await s.sql(
    `insert into public.shares (token, user_id, kind, track_id, label, view_count, created_at)
     select 'bench-' || i, $1, 'track', a.ids[i], 'Link ' || i, i % 37, now() - make_interval(mins => i)
     from generate_series(1, $2) i, ${ids}`,
    [owner, SHARES],
  )
  await s.sql(
    `insert into public.share_invites (share_id, email) select id, 'friend' || n || '@example.com' from public.shares, generate_series(1, 3) n where user_id = $1`,
    [owner],
  )
  await s.sql(
    `insert into public.notifications (user_id, type, title, created_at) select $1, 'share_opened', 'Opened ' || i, now() - make_interval(mins => i) from generate_series(1, $2) i`,
    [owner, NOTIFICATIONS],
  )
  await s.sql(`analyze`)
  const seeded = performance.now() - started

  const site = createSiteClient({ baseUrl: s.siteOrigin, token })
  const counts = await s.sql<{ n: string }>(`select count(*) as n from public.user_play_events`)
  console.log(`seeded ${TRACKS} tracks, ${PLAYLISTS} playlists, ${counts[0]!.n} play events, ${SHARES} links, ${NOTIFICATIONS} notifications in ${(seeded / 1000).toFixed(1)} s`)

  const newPlay = () => s.sql(`insert into public.user_play_events (user_id, track_id) select $2, id from public.tracks where user_id = $1 limit 1`, [owner, listeners[0]])
  // [name, call, work before each call that is not timed, whether the target applies]
  const cases: [string, () => Promise<unknown>, (() => Promise<unknown>) | null, boolean][] = [
    ['GET /api/search?q=night', () => site.search('night'), null, true],
    ['GET /api/search?q=artist 17', () => site.search('artist 17'), null, true],
    ['GET /api/shares/mine', () => site.listMyShares(), null, true],
    ['GET /api/notifications', () => site.listNotifications(), null, true],
    ['GET /api/analytics/overview', () => site.analyticsOverview(), null, true],
    // The overview brought up to date after a new play.
    ['  … first after a new play', () => site.analyticsOverview(), newPlay, true],
  ]
  let slow = 0
  for (const [name, call, before, target] of cases) {
    for (let i = 0; i < 5; i++) await call()
    const times: number[] = []
    for (let i = 0; i < RUNS; i++) {
      if (before) await before()
      const t0 = performance.now()
      await call()
      times.push(performance.now() - t0)
    }
    times.sort((a, b) => a - b)
    const median = times[Math.floor(RUNS / 2)]!
    const p95 = times[Math.floor(RUNS * 0.95)]!
    if (target && median > TARGET_MS) slow++
    const verdict = !target ? '' : median <= TARGET_MS ? 'ok' : `over ${TARGET_MS} ms`
    console.log(`${name.padEnd(30)} median ${median.toFixed(1).padStart(6)} ms   p95 ${p95.toFixed(1).padStart(6)} ms   ${verdict}`)
  }
  process.exitCode = slow ? 1 : 0
} finally {
  await s.stop()
}
