// Answers of the site's list endpoints for one large account: 10,000 tracks, 500 playlists and
// 100,000 play events; and one grant-sync pass of an owner whose 1,000 sealed tracks are shared with
// 5 people each, as the program's pages run it (the backend's part: the sealing is native). Prints
// the median and 95th percentile of each, on PGlite and on a throw-away PostgreSQL 15 side by side
// (VELMOR_BENCH_PGLITE_ONLY=1 for PGlite alone).
//   npm --prefix dev/backend run bench
import { randomUUID } from 'node:crypto'
import { performance } from 'node:perf_hooks'
import { createClient } from '@supabase/supabase-js'
import WebSocket from 'ws'
import { createSiteClient } from '../../../ui/lib/site/index.js'
import { loadMissingGrants, loadTrackKeys, saveGrants } from '../../../ui/lib/data/keys.js'
import { startStandin, type Standin } from '../src/standin.js'
import { engines } from './lib/engines.js'

const TRACKS = 10_000
const PLAYLISTS = 500
const PLAYS = 100_000
const SHARES = 300
const NOTIFICATIONS = 2_000
const LISTENERS = 50
const RUNS = 40
const TARGET_MS = 50
const SEALED = 1_000
const PEOPLE = 5
const GRANT_RUNS = 5

interface Timing {
  name: string
  median: number
  p95: number
  /** Whether the 50 ms target applies. */
  target: boolean
}

function timing(name: string, times: number[], target: boolean): Timing {
  times.sort((a, b) => a - b)
  return { name, median: times[Math.floor(times.length / 2)]!, p95: times[Math.min(times.length - 1, Math.floor(times.length * 0.95))]!, target }
}

async function siteCases(s: Standin): Promise<Timing[]> {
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
  const timings: Timing[] = []
  for (const [name, call, before, target] of cases) {
    for (let i = 0; i < 5; i++) await call()
    const times: number[] = []
    for (let i = 0; i < RUNS; i++) {
      if (before) await before()
      const t0 = performance.now()
      await call()
      times.push(performance.now() - t0)
    }
    timings.push(timing(name, times, target))
  }
  return timings
}

/** Grant sync as the pages run it: what is owed, the tracks' keys in slices, the grants written in slices, four requests at a time. */
async function grantSync(s: Standin): Promise<Timing[]> {
  const seedUser = async (email: string) => {
    const res = await fetch(`${s.backendOrigin}/__test/users`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ email, password: 'Passw0rd!' }),
    })
    return ((await res.json()) as { id: string }).id
  }
  const owner = await seedUser('grants-owner@example.com')
  const people: string[] = []
  for (let i = 0; i < PEOPLE; i++) people.push(await seedUser(`grants-person${i}@example.com`))
  await s.sql(`insert into public.user_keys (user_id, key_id, public_key) select unnest($1::uuid[]), gen_random_uuid(), 'AAAA'`, [people])
  await s.sql(
    `insert into public.tracks (user_id, title, file_size, storage_path, original_filename, encryption_version, key_id, file_id, wrapped_file_key, chunk_size)
     select $1::uuid, 'Sealed ' || i, 1000000, $1::text || '/' || gen_random_uuid() || '.velm', 'sealed' || i, 1, gen_random_uuid(), gen_random_uuid(), 'AAAA', 65536
     from generate_series(1, $2) i`,
    [owner, SEALED],
  )
  await s.sql(
    `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status)
     select t.id, $1, p, 'accepted' from public.tracks t, unnest($2::uuid[]) p where t.user_id = $1`,
    [owner, people],
  )
  await s.sql('analyze')
  const client = createClient(s.backendOrigin, s.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: WebSocket as never },
  })
  const signedIn = await client.auth.signInWithPassword({ email: 'grants-owner@example.com', password: 'Passw0rd!' })
  if (signedIn.error) throw new Error(signedIn.error.message)

  const slices = <T>(list: T[], size: number) => Array.from({ length: Math.ceil(list.length / size) }, (_, i) => list.slice(i * size, (i + 1) * size))
  const inFlight = async <T>(jobs: T[], work: (job: T) => Promise<unknown>) => {
    let next = 0
    await Promise.all(Array.from({ length: 4 }, async () => {
      while (next < jobs.length) await work(jobs[next++]!)
    }))
  }
  const pass = async (): Promise<number> => {
    const missing = await loadMissingGrants(client)
    if (!missing.length) return 0
    const ids = [...new Set(missing.map((m) => m.track_id))]
    await inFlight(slices(ids, 100), (slice) => loadTrackKeys(client, slice))
    const rows = missing.map((m) => ({
      track_id: m.track_id, file_id: m.file_id, recipient_user_id: m.recipient_user_id, recipient_key_id: m.recipient_key_id,
      wrapped_key: 'sealed-' + randomUUID(), granter_user_id: owner,
    }))
    await inFlight(slices(rows, 100), (slice) => saveGrants(client, slice))
    return rows.length
  }
  const full: number[] = []
  const idle: number[] = []
  for (let run = 0; run < GRANT_RUNS; run++) {
    // Each full pass starts from no grants, as after the owner's tracks were first shared.
    await s.sql(`delete from public.track_key_grants where granter_user_id = $1`, [owner])
    const t0 = performance.now()
    const written = await pass()
    full.push(performance.now() - t0)
    if (written !== SEALED * PEOPLE) throw new Error(`the pass wrote ${written} grants, not ${SEALED * PEOPLE}`)
    const t1 = performance.now()
    if ((await pass()) !== 0) throw new Error('a second pass found grants still owed')
    idle.push(performance.now() - t1)
  }
  return [
    timing(`grant sync: ${SEALED * PEOPLE} grants owed`, full, false),
    timing('grant sync: nothing owed', idle, false),
  ]
}

async function measure(database: string | undefined): Promise<Timing[]> {
  const s = await startStandin({ backendPort: 0, sitePort: 0, testEndpoints: true, database, log: () => {} })
  try {
    return [...(await siteCases(s)), ...(await grantSync(s))]
  } finally {
    await s.stop()
  }
}

const list = await engines(import.meta.url)
const results: [string, Timing[]][] = []
for (const engine of list ?? []) {
  const db = await engine.database()
  try {
    results.push([engine.name, await measure(db.url)])
  } finally {
    await db.drop()
  }
}
if (list) {
  // One line of figures per engine for scripts/bench.sh (its "label: {json}" lines), then the table.
  for (const [name, timings] of results) {
    const figures = Object.fromEntries(timings.flatMap((t) => [[`${t.name.trim()} median ms`, +t.median.toFixed(1)], [`${t.name.trim()} p95 ms`, +t.p95.toFixed(1)]]))
    console.log(`site on ${name}: ${JSON.stringify(figures)}`)
  }
  const cell = (t: Timing) => `${t.median.toFixed(1).padStart(8)} ${t.p95.toFixed(1).padStart(8)}`
  console.log(`${''.padEnd(34)}${results.map(([name]) => `${name.padStart(17)}`).join('  ')}`)
  console.log(`${'(ms)'.padEnd(34)}${results.map(() => `  median      p95`).join('  ')}`)
  let slow = 0
  for (let i = 0; i < results[0]![1].length; i++) {
    const row = results.map(([, timings]) => timings[i]!)
    // The target is the stand-in's default engine's; the server's figures are for comparison.
    if (row[0]!.target && row[0]!.median > TARGET_MS) slow++
    const ratio = row.length === 2 ? `   server/PGlite ${(row[1]!.median / row[0]!.median).toFixed(2)}` : ''
    const overOn = results.filter((_, e) => row[e]!.target && row[e]!.median > TARGET_MS).map(([name]) => name)
    console.log(`${row[0]!.name.padEnd(34)}${row.map(cell).join('  ')}${ratio}${overOn.length ? `   over ${TARGET_MS} ms on ${overOn.join(' and ')}` : ''}`)
  }
  process.exitCode = slow ? 1 : 0
}
