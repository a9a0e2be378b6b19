// The stand-in's share of the costs that must grow only linearly with the count, each per item:
//  - a grant-sync pass of one owner as the pages run it (what is owed, the tracks' keys in slices,
//    the grants written in slices, four requests at a time) over 100, 1,000 and 10,000 sealed
//    tracks shared with 5 people each, added one size after the other to the same owner;
//  - the tracks page's reads (the newest 100 with the count, then the whole list) of libraries of
//    1,000, 10,000 and 100,000 tracks, one account each.
// Rows are seeded straight in SQL and nothing is analysed afterwards, as in the end-to-end
// benchmarks of the real program. On PGlite and on a throw-away PostgreSQL 15 side by side.
//   npm --prefix dev/backend run bench:linear
//   GRANT_SIZES=100,1000 TRACK_SIZES=1000,10000 RUNS=3 …   fewer or other sizes, more rounds
import { randomUUID } from 'node:crypto'
import { performance } from 'node:perf_hooks'
import { createClient, type SupabaseClient } from '@supabase/supabase-js'
import WebSocket from 'ws'
import { loadMissingGrants, loadTrackKeys, saveGrants } from '../../../ui/lib/data/keys.js'
import { loadOwnTracks, loadOwnTracksCounted } from '../../../ui/lib/data/tracks.js'
import { startStandin, type Standin } from '../src/standin.js'
import { engines } from './lib/engines.js'

const PEOPLE = 5
const sizes = (name: string, fallback: string) => (process.env[name] ?? fallback).split(',').map(Number)
const GRANT_SIZES = sizes('GRANT_SIZES', '100,1000,10000')
const TRACK_SIZES = sizes('TRACK_SIZES', '1000,10000,100000')
const RUNS = Number(process.env.RUNS ?? 3)
const FIRST = 100

type Figures = Record<string, number>

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!
const perItem = (ms: number, items: number) => Math.round((ms * 1000) / items)
// As the end-to-end benchmarks report it: the per-item cost at the largest count over that at the smallest.
const spread = (per: number[]) => +(per[per.length - 1]! / per[0]!).toFixed(2)

async function seedUser(s: Standin, email: string): Promise<string> {
  const res = await fetch(`${s.backendOrigin}/__test/users`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ email, password: 'Passw0rd!' }),
  })
  if (!res.ok) throw new Error(`seeding ${email}: ${res.status}`)
  return ((await res.json()) as { id: string }).id
}

async function signIn(s: Standin, email: string): Promise<SupabaseClient> {
  const client = createClient(s.backendOrigin, s.anonKey, { auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: WebSocket as never } })
  const signedIn = await client.auth.signInWithPassword({ email, password: 'Passw0rd!' })
  if (signedIn.error) throw new Error(signedIn.error.message)
  return client
}

const slices = <T>(list: T[], size: number) => Array.from({ length: Math.ceil(list.length / size) }, (_, i) => list.slice(i * size, (i + 1) * size))
async function inFlight<T>(jobs: T[], work: (job: T) => Promise<unknown>): Promise<void> {
  let next = 0
  await Promise.all(Array.from({ length: 4 }, async () => {
    while (next < jobs.length) await work(jobs[next++]!)
  }))
}

async function grantSync(s: Standin): Promise<Figures> {
  const owner = await seedUser(s, 'linear-owner@example.com')
  const people: string[] = []
  for (let i = 0; i < PEOPLE; i++) people.push(await seedUser(s, `linear-person${i}@example.com`))
  await s.sql(`insert into public.user_keys (user_id, key_id, public_key) select unnest($1::uuid[]), gen_random_uuid(), 'AAAA'`, [[owner, ...people]])
  const client = await signIn(s, 'linear-owner@example.com')

  const figures: Figures = {}
  const per: number[] = []
  for (const count of GRANT_SIZES) {
    const tracks = (await s.sql<{ id: string }>(
      `insert into public.tracks (user_id, title, file_size, storage_path, original_filename, encryption_version, key_id, file_id, wrapped_file_key, chunk_size)
       select $1::uuid, 'Sealed ' || i, 1000000, $1::text || '/' || gen_random_uuid() || '.velm', 'sealed' || i, 1, gen_random_uuid(), gen_random_uuid(), 'AAAA', 65536
       from generate_series(1, $2) i returning id`,
      [owner, count],
    )).map((t) => t.id)
    await s.sql(
      `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id) select t, $1, p from unnest($2::uuid[]) t, unnest($3::uuid[]) p`,
      [owner, tracks, people],
    )
    const rounds: { owed: number; keys: number; write: number; all: number }[] = []
    // The first round warms the stand-in and the database up and is not counted.
    for (let run = 0; run <= RUNS; run++) {
      // Each round starts from none of this size's grants, as after the tracks were first shared.
      await s.sql(`delete from public.track_key_grants where track_id = any($1::uuid[])`, [tracks])
      const t0 = performance.now()
      const missing = await loadMissingGrants(client)
      const t1 = performance.now()
      await inFlight(slices([...new Set(missing.map((m) => m.track_id))], 100), (ids) => loadTrackKeys(client, ids))
      const t2 = performance.now()
      const rows = missing.map((m) => ({
        track_id: m.track_id, file_id: m.file_id, recipient_user_id: m.recipient_user_id, recipient_key_id: m.recipient_key_id,
        wrapped_key: `sealed-${randomUUID()}`, granter_user_id: owner,
      }))
      await inFlight(slices(rows, 100), (slice) => saveGrants(client, slice))
      const t3 = performance.now()
      if (rows.length !== count * PEOPLE) throw new Error(`${count} tracks: the pass owed ${rows.length} grants, not ${count * PEOPLE}`)
      if (run > 0) rounds.push({ owed: t1 - t0, keys: t2 - t1, write: t3 - t2, all: t3 - t0 })
    }
    const grants = count * PEOPLE
    const all = median(rounds.map((r) => r.all))
    figures[`${count} tracks µs per grant`] = perItem(all, grants)
    figures[`${count} tracks: owed µs per grant`] = perItem(median(rounds.map((r) => r.owed)), grants)
    figures[`${count} tracks: keys read µs per grant`] = perItem(median(rounds.map((r) => r.keys)), grants)
    figures[`${count} tracks: grants written µs per grant`] = perItem(median(rounds.map((r) => r.write)), grants)
    per.push(figures[`${count} tracks µs per grant`]!)
  }
  figures['largest ÷ smallest per grant'] = spread(per)
  return figures
}

async function trackLists(s: Standin): Promise<Figures> {
  const figures: Figures = {}
  const per: number[] = []
  for (const count of TRACK_SIZES) {
    const email = `linear-library-${count}@example.com`
    const user = await seedUser(s, email)
    await s.sql(
      `insert into public.tracks (user_id, title, artist, album, duration, bitrate, format, file_size, storage_path, original_filename, created_at)
       select $1::uuid, 'Track ' || i, 'Artist ' || (i % 97), 'Album ' || (i % 13), 60 + i % 300, 320, 'MP3', 4000000 + i,
              $1::text || '/' || gen_random_uuid() || '.mp3', 'track-' || i || '.mp3', now() - (i || ' minutes')::interval
       from generate_series(1, $2::int) as i`,
      [user, count],
    )
    const client = await signIn(s, email)
    const first: number[] = []
    const whole: number[] = []
    for (let run = 0; run <= RUNS; run++) {
      const t0 = performance.now()
      const head = await loadOwnTracksCounted(client, user, FIRST)
      const t1 = performance.now()
      const rows = await loadOwnTracks(client, user)
      const t2 = performance.now()
      if (head.total !== count || rows.length !== count) throw new Error(`${count} tracks: read ${head.total} and ${rows.length}`)
      if (run === 0) continue
      first.push(t1 - t0)
      whole.push(t2 - t1)
    }
    figures[`${count} tracks: newest ${FIRST} and count ms`] = +median(first).toFixed(1)
    figures[`${count} tracks: whole list µs per track`] = perItem(median(whole), count)
    per.push(figures[`${count} tracks: whole list µs per track`]!)
  }
  figures['largest ÷ smallest per track'] = spread(per)
  return figures
}

const list = await engines(import.meta.url)
if (list) {
  const table: [string, Figures][] = []
  for (const engine of list) {
    for (const [what, measure] of [['grant sync', grantSync], ['tracks page', trackLists]] as const) {
      // A database and stand-in of its own for each, so that one's rows do not weigh on the other's.
      const db = await engine.database()
      const s = await startStandin({ backendPort: 0, sitePort: 0, testEndpoints: true, database: db.url, log: () => {} })
      try {
        const figures = await measure(s)
        console.log(`${what} on ${engine.name}: ${JSON.stringify(figures)}`)
        table.push([`${what} on ${engine.name}`, figures])
      } finally {
        await s.stop()
        await db.drop()
      }
    }
  }
  // Side by side: each figure of PGlite next to the server's.
  const names = [...new Set(table.map(([, f]) => Object.keys(f)).flat())]
  for (const what of ['grant sync', 'tracks page']) {
    const columns = table.filter(([name]) => name.startsWith(what))
    console.log(`\n${what.padEnd(44)}${columns.map(([name]) => name.slice(what.length + 4).padStart(12)).join('')}`)
    for (const name of names.filter((n) => columns.some(([, f]) => n in f))) {
      console.log(`${name.padEnd(44)}${columns.map(([, f]) => String(f[name] ?? '').padStart(12)).join('')}`)
    }
  }
}
