// What row-level security lets each caller see and write, straight in SQL under the caller's claims as
// the APIs of a project run requests. The same cases run on the stand-in's database and on a
// PostgreSQL 15 server that has only a hosted project's base with supabase/migrations/ applied in
// order, so that a migration that would fail or behave otherwise on a project fails here first.
import { randomUUID } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { Database } from '../src/db/database.js'
import { openPostgres, type Driver, type Tx } from '../src/db/driver.js'
import { migrations } from '../src/db/migrations.js'
import { scratchDatabase } from '../src/db/scratch.js'

interface Setup {
  name: string
  open(): Promise<{ db: Driver; close(): Promise<void> }>
  /** Columns and values an object row needs beyond bucket, name and owner. */
  objectExtra: { columns: string; values: string }
  /** Whether the base has the REST API's own role, which the request hook is set on. */
  hasApiRole: boolean
}

const server = process.env.VELMOR_TEST_POSTGRES

/** A hosted project's base, then every migration in its own transaction, recorded as the Supabase command line records it. */
async function hostedProject(url: string): Promise<Driver> {
  const db = await openPostgres(url, () => {})
  await db.exec(readFileSync(new URL('./fixtures/hosted-base.sql', import.meta.url), 'utf8'))
  await db.exec(`create schema supabase_migrations;
                 create table supabase_migrations.schema_migrations (version text primary key, statements text[], name text);`)
  for (const m of migrations()) {
    await db.transaction(async (tx) => {
      await tx.exec(readFileSync(m.file, 'utf8'))
      await tx.query(`insert into supabase_migrations.schema_migrations (version, name) values ($1, $2)`, [m.version, m.name])
    })
  }
  return db
}

const setups: Setup[] = [
  {
    name: "the stand-in's database",
    async open() {
      const scratch = server ? await scratchDatabase(server) : undefined
      const db = await Database.open({ url: scratch?.url })
      return { db: db.driver, close: async () => { await db.close(); await scratch?.drop() } }
    },
    objectExtra: { columns: ', content_type, size, blob', values: ", 'audio/mpeg', 1, gen_random_uuid()::text" },
    hasApiRole: false,
  },
  ...(server
    ? [{
        name: "a hosted project's base on PostgreSQL 15 with the migrations",
        async open() {
          const scratch = await scratchDatabase(server)
          const db = await hostedProject(scratch.url)
          return { db, close: async () => { await db.close(); await scratch.drop() } }
        },
        objectExtra: { columns: '', values: '' },
        hasApiRole: true,
      } satisfies Setup]
    : []),
]

interface Person {
  id: string
  session: string
}

describe.each(setups)('row-level security on $name', (setup) => {
  let db: Driver
  let close: () => Promise<void>
  const people: Record<'alice' | 'bob' | 'carol', Person> = {} as never

  beforeAll(async () => {
    ;({ db, close } = await setup.open())
    for (const name of ['alice', 'bob', 'carol'] as const) {
      const id = randomUUID()
      const session = randomUUID()
      await db.query(`insert into auth.users (id, email) values ($1, $2)`, [id, `${name}-${id}@example.com`])
      await db.query(`insert into auth.sessions (id, user_id, aal) values ($1, $2, 'aal1')`, [session, id])
      people[name] = { id, session }
    }
  }, 120_000)
  afterAll(async () => {
    await close?.()
  })

  /**
   * Runs `fn` as the person would through a project's APIs: role "authenticated" with their token's
   * claims (or the web site's "site_caller" acting for them), undone afterwards.
   */
  async function as<T>(who: Person | 'anon', fn: (tx: Tx) => Promise<T>, role = 'authenticated'): Promise<T> {
    const claims = who === 'anon' ? { role: 'anon' } : { sub: who.id, role: 'authenticated', session_id: who.session, aal: 'aal1' }
    let result: T
    const undo = new Error('undo')
    try {
      await db.transaction(async (tx) => {
        await tx.query(`select set_config('request.jwt.claims', $1, true), set_config('role', $2, true)`, [
          JSON.stringify(claims), who === 'anon' ? 'anon' : role,
        ])
        result = await fn(tx)
        throw undo
      })
    } catch (err) {
      if (err !== undo) throw err
    }
    return result!
  }

  const refusal = async (call: Promise<unknown>) => {
    try {
      await call
    } catch (err) {
      return (err as { code?: string }).code
    }
    return 'allowed'
  }

  /** A track of the owner's with its object in the owner's folder, written as the database owner. */
  async function track(owner: Person, sealed = false): Promise<{ id: string; path: string }> {
    const id = randomUUID()
    const path = `${owner.id}/${id}.${sealed ? 'velm' : 'mp3'}`
    await db.query(`insert into storage.objects (bucket_id, name, owner${setup.objectExtra.columns}) values ('tracks', $1, $2${setup.objectExtra.values})`, [path, owner.id])
    await db.query(
      `insert into public.tracks (id, user_id, title, file_size, storage_path, original_filename, encryption_version, file_id, wrapped_file_key)
       values ($1, $2, 'T', 1, $3, 't', $4, $5, $6)`,
      [id, owner.id, path, sealed ? 1 : null, sealed ? randomUUID() : null, sealed ? 'AAAA' : null],
    )
    return { id, path }
  }

  const visibleTracks = (tx: Tx) => tx.query<{ id: string }>(`select id from public.tracks`).then((r) => r.rows.map((t) => t.id))
  const visibleObjects = (tx: Tx, path: string) => tx.query(`select 1 from storage.objects where bucket_id = 'tracks' and name = $1`, [path]).then((r) => r.rows.length)

  it('shows each user their own tracks only, and anonymous callers none', async () => {
    const mine = await track(people.alice)
    expect(await as(people.alice, visibleTracks)).toContain(mine.id)
    expect(await as(people.bob, visibleTracks)).not.toContain(mine.id)
    expect(await as('anon', visibleTracks)).toEqual([])
    expect(await as(people.bob, (tx) => visibleObjects(tx, mine.path))).toBe(0)
  })

  it('lets a user write tracks and objects only under their own folder, and only the columns that are theirs', async () => {
    const { alice, bob } = people
    const insert = (owner: string, path: string) => (tx: Tx) =>
      tx.query(`insert into public.tracks (user_id, title, file_size, storage_path, original_filename) values ($1, 'x', 1, $2, 'x')`, [owner, path])
    expect(await refusal(as(alice, insert(alice.id, `${alice.id}/a.mp3`)))).toBe('allowed')
    expect(await refusal(as(alice, insert(alice.id, `${bob.id}/a.mp3`)))).toBe('42501')
    expect(await refusal(as(alice, insert(bob.id, `${bob.id}/a.mp3`)))).toBe('42501')
    const mine = await track(alice)
    expect(await refusal(as(alice, (tx) => tx.query(`update public.tracks set view_count = 1000 where id = $1`, [mine.id])))).toBe('42501')
    expect(await refusal(as(alice, (tx) => tx.query(`update public.tracks set is_public = true where id = $1`, [mine.id])))).toBe('42501')
    const object = (path: string) => (tx: Tx) =>
      tx.query(`insert into storage.objects (bucket_id, name, owner${setup.objectExtra.columns}) values ('tracks', $1, $2${setup.objectExtra.values})`, [path, alice.id])
    expect(await refusal(as(alice, object(`${alice.id}/b.mp3`)))).toBe('allowed')
    expect(await refusal(as(alice, object(`${bob.id}/b.mp3`)))).toBe('42501')
    expect(await refusal(as('anon', object(`${alice.id}/c.mp3`)))).toBe('42501')
  })

  it("opens a track's file to the person it is shared with while the share lasts, and to no one else", async () => {
    const { alice, bob, carol } = people
    const song = await track(alice)
    const [share] = (await db.query<{ id: string }>(
      `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status) values ($1, $2, $3, 'accepted') returning id`,
      [song.id, alice.id, bob.id],
    )).rows
    expect(await as(bob, (tx) => visibleObjects(tx, song.path))).toBe(1)
    expect(await as(carol, (tx) => visibleObjects(tx, song.path))).toBe(0)
    const shared = (tx: Tx) => tx.query<{ track: { id: string } }>(`select * from public.get_tracks_shared_with_me()`).then((r) => r.rows.map((x) => x.track.id))
    expect(await as(bob, shared)).toContain(song.id)
    expect(await as(carol, shared)).not.toContain(song.id)
    await db.query(`delete from public.track_user_shares where id = $1`, [share!.id])
    expect(await as(bob, (tx) => visibleObjects(tx, song.path))).toBe(0)
  })

  it('lets only the owner write key grants, and lists the grants a shared sealed track still owes', async () => {
    const { alice, bob } = people
    const sealed = await track(alice, true)
    await db.query(`insert into public.user_keys (user_id, key_id, public_key) values ($1, gen_random_uuid(), 'AAAA') on conflict do nothing`, [bob.id])
    await db.query(`insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id) values ($1, $2, $3)`, [sealed.id, alice.id, bob.id])
    const owed = await as(alice, (tx) => tx.query<{ track_id: string; recipient_user_id: string }>(`select * from public.missing_track_key_grants()`))
    expect(owed.rows).toContainEqual(expect.objectContaining({ track_id: sealed.id, recipient_user_id: bob.id }))
    const grant = (granter: Person) => (tx: Tx) =>
      tx.query(`insert into public.track_key_grants (track_id, file_id, recipient_user_id, recipient_key_id, wrapped_key, granter_user_id)
                values ($1, gen_random_uuid(), $2, gen_random_uuid(), 'AAAA', $3)`, [sealed.id, bob.id, granter.id])
    expect(await refusal(as(bob, grant(bob)))).toBe('42501')
    expect(await refusal(as(alice, grant(alice)))).toBe('allowed')
    expect(await as(bob, (tx) => tx.query(`select * from public.missing_track_key_grants()`)).then((r) => r.rows)).toEqual([])
  })

  it('opens nothing to a token whose session ended, or that has not passed the verified second factor', async () => {
    const dave = { id: randomUUID(), session: randomUUID() }
    await db.query(`insert into auth.users (id, email) values ($1, $2)`, [dave.id, `dave-${dave.id}@example.com`])
    await db.query(`insert into auth.sessions (id, user_id, aal) values ($1, $2, 'aal1')`, [dave.session, dave.id])
    const song = await track(dave)
    expect(await as(dave, visibleTracks)).toEqual([song.id])
    await db.query(`insert into auth.mfa_factors (id, user_id, factor_type, status, secret, created_at, updated_at) values (gen_random_uuid(), $1, 'totp', 'verified', 'JBSWY3DPEHPK3PXP', now(), now())`, [dave.id])
    expect(await as(dave, visibleTracks)).toEqual([])
    expect(await as(dave, (tx) => visibleObjects(tx, song.path))).toBe(0)
    await db.query(`update auth.sessions set aal = 'aal2' where id = $1`, [dave.session])
    expect(await as(dave, visibleTracks)).toEqual([song.id])
    await db.query(`delete from auth.sessions where id = $1`, [dave.session])
    expect(await as(dave, visibleTracks)).toEqual([])
  })

  it('lets the site, acting for a user, write only what that user may, and leaves the REST API without those writes', async () => {
    const { alice, bob, carol } = people
    const song = await track(alice)
    const bobs = await track(bob)
    const carols = await track(carol)
    const [list] = (await db.query<{ id: string }>(`insert into public.playlists (user_id, name) values ($1, 'Mix') returning id`, [alice.id])).rows
    await db.query(`insert into public.playlist_collaborators (playlist_id, user_id, role) values ($1, $2, 'editor')`, [list!.id, bob.id])
    const link = (owner: Person, trackId: string) => (tx: Tx) =>
      tx.query(`insert into public.shares (token, user_id, kind, track_id) values ($1, $2, 'track', $3)`, [randomUUID(), owner.id, trackId])
    const entry = (trackId: string, addedBy: Person) => (tx: Tx) =>
      tx.query(`insert into public.playlist_tracks (playlist_id, track_id, position, added_by) values ($1, $2, 0, $3)`, [list!.id, trackId, addedBy.id])
    const shareWithBob = (status: string) => (tx: Tx) =>
      tx.query(`insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status) values ($1, $2, $3, $4)`, [song.id, alice.id, bob.id, status])
    const version = (path: string) => (tx: Tx) =>
      tx.query(`insert into public.track_versions (track_id, version_number, storage_path, file_size, original_filename) values ($1, 2, $2, 1, 'v2')`, [song.id, path])
    const profile = (set: string, value: string) => (tx: Tx) => tx.query(`update public.profiles set ${set} = $2 where id = $1`, [alice.id, value])
    // What the site may write acting for the user, and what the pages' own token over REST may: where
    // that is not given it is refused, since the pages make none of these writes themselves.
    const cases: [string, Person, (tx: Tx) => Promise<unknown>, string, string?][] = [
      ['a link of their own track', alice, link(alice, song.id), 'allowed'],
      ["a link of another's track", bob, link(bob, song.id), '42501'],
      ['an entry an editor adds of their own track', bob, entry(bobs.id, bob), 'allowed'],
      ['an entry in the name of someone else', bob, entry(bobs.id, alice), '42501'],
      ['an entry of a track the editor may not read', bob, entry(carols.id, bob), '42501'],
      ['an entry by someone not in the playlist', carol, entry(carols.id, carol), '42501'],
      ["an editor's rename", bob, (tx) => tx.query(`update public.playlists set name = 'Taken' where id = $1`, [list!.id]), '42501'],
      ["an editor's publishing", bob, (tx) => tx.query(`update public.playlists set is_public = true where id = $1`, [list!.id]), '42501'],
      ["an editor's description", bob, (tx) => tx.query(`update public.playlists set description = 'Ours' where id = $1`, [list!.id]), 'allowed', 'allowed'],
      ['a share the owner offers', alice, shareWithBob('pending'), 'allowed'],
      ['a share the owner accepts for the recipient', alice, shareWithBob('accepted'), '42501'],
      ['a version in the owner folder', alice, version(`${alice.id}/v2.mp3`), 'allowed'],
      ["a version in another's folder", alice, version(`${bob.id}/v2.mp3`), '42501'],
      ["a version of another's track", bob, version(`${bob.id}/v2.mp3`), '42501'],
      ['a picture in their own folder', alice, profile('avatar_path', `${alice.id}/a.png`), 'allowed'],
      ["a picture in another's folder", alice, profile('avatar_path', `${bob.id}/a.png`), '42501'],
      ['a user name of the right form', alice, profile('username', `alice_${alice.id.slice(0, 6)}`), 'allowed'],
      ['a user name the site uses itself', alice, profile('username', 'settings'), 'PT400'],
    ]
    for (const [what, who, write, expected, overRest = '42501'] of cases) {
      expect([what, await refusal(as(who, write, 'site_caller'))]).toEqual([what, expected])
      if (expected === 'allowed') expect([what, 'over REST', await refusal(as(who, write))]).toEqual([what, 'over REST', overRest])
    }
    // The recipient answers, with an answer only.
    const [offered] = (await db.query<{ id: string }>(
      `insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id) values ($1, $2, $3) returning id`, [song.id, alice.id, carol.id])).rows
    const answer = (status: string) => (tx: Tx) => tx.query(`update public.track_user_shares set status = $2 where id = $1`, [offered!.id, status])
    expect(await refusal(as(carol, answer('accepted'), 'site_caller'))).toBe('allowed')
    expect(await refusal(as(carol, answer('pending'), 'site_caller'))).toBe('42501')
    // Another's notification is not among the rows a user may mark.
    const [notice] = (await db.query<{ id: string }>(
      `insert into public.notifications (user_id, type, title) values ($1, 'share_opened', 'Opened') returning id`, [alice.id])).rows
    const marked = await as(bob, (tx) => tx.query(`update public.notifications set read = true where id = $1`, [notice!.id]), 'site_caller')
    expect(marked.affectedRows).toBe(0)
  })

  it('keeps the site\'s own tables and the accounts out of the API roles\' reach, and publishes the live tables', async () => {
    for (const table of ['app.owner_activity', 'app.play_log', 'site.device_links', 'auth.users']) {
      expect([table, await refusal(as(people.alice, (tx) => tx.query(`select * from ${table}`)))]).toEqual([table, '42501'])
    }
    expect(await refusal(as(people.alice, (tx) => tx.query(`select app.delete_account($1)`, [people.alice.id])))).toBe('42501')
    const published = await db.query<{ t: string }>(`select tablename as t from pg_publication_tables where pubname = 'supabase_realtime' order by 1`)
    expect(published.rows.map((r) => r.t)).toEqual(['notifications', 'playlist_tracks', 'playlists'])
    const hook = await db.query<{ config: string[] }>(
      `select s.setconfig as config from pg_db_role_setting s join pg_roles r on r.oid = s.setrole
       join pg_database d on d.oid = s.setdatabase where r.rolname = 'authenticator' and d.datname = current_database()`,
    )
    if (setup.hasApiRole) expect(hook.rows[0]?.config).toContain('pgrst.db_pre_request=app.check_request')
    const buckets = await db.query<{ id: string; public: boolean }>(`select id, public from storage.buckets order by id`)
    expect(buckets.rows).toEqual([{ id: 'avatars', public: true }, { id: 'covers', public: true }, { id: 'downloads', public: true }, { id: 'tracks', public: false }])
  })
})
