// A data folder of an older stand-in opens with its accounts, tracks and objects, brought forward by
// the migrations into the shape a new database has.
import { createHash, randomUUID } from 'node:crypto'
import { readFileSync } from 'node:fs'
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { PGlite } from '@electric-sql/pglite'
import { afterAll, describe, expect, it } from 'vitest'
import { hashPassword } from '../src/auth/passwords.js'
import { Database } from '../src/db/database.js'
import { FIRST_RELEASE, migrations } from '../src/db/migrations.js'
import { startStandin } from '../src/standin.js'
import { client, restHeaders, site } from './helpers.js'
import { schemaShape } from './schemaShape.js'

// The one schema file of the last stand-in released before the migrations, as it was.
const FIRST_RELEASE_SCHEMA = readFileSync(new URL('./fixtures/first-release-schema.sql', import.meta.url), 'utf8')

const made: string[] = []
afterAll(async () => {
  for (const dir of made) await rm(dir, { recursive: true, force: true })
})

async function tempDir(): Promise<string> {
  const dir = await mkdtemp(join(tmpdir(), 'velmor-upgrade-'))
  made.push(dir)
  return dir
}

interface OldFolder {
  dataDir: string
  alice: { id: string; email: string }
  bob: { id: string; email: string }
  trackId: string
  storagePath: string
  bytes: Buffer
}

/** A data folder as the first released stand-in left it: its schema, two accounts, a track with its object, a playlist, a share. */
async function firstReleaseFolder(stamp = FIRST_RELEASE): Promise<OldFolder> {
  const dataDir = join(await tempDir(), 'data')
  await mkdir(join(dataDir, 'objects'), { recursive: true })
  const db = await PGlite.create({ dataDir: join(dataDir, 'db') })
  await db.exec(FIRST_RELEASE_SCHEMA)
  await db.query(`insert into app.meta (key, value) values ('schema_version', $1)`, [stamp])
  const account = async (email: string, username: string) => {
    const row = (await db.query<{ id: string }>(
      `insert into auth.users (email, encrypted_password, email_confirmed_at, raw_app_meta_data) values ($1, $2, now(), '{"provider":"email","providers":["email"]}') returning id`,
      [email, await hashPassword('Passw0rd!')],
    )).rows[0]!
    await db.query(`update public.profiles set username = $2 where id = $1`, [row.id, username])
    return { id: row.id, email }
  }
  const alice = await account('first.alice@example.com', 'first_alice')
  const bob = await account('first.bob@example.com', 'first_bob')
  const trackId = randomUUID()
  const storagePath = `${alice.id}/${trackId}.mp3`
  const bytes = Buffer.from('the audio of a track stored before the migrations')
  const blob = randomUUID()
  await writeFile(join(dataDir, 'objects', blob), bytes)
  await db.query(`insert into storage.objects (bucket_id, name, owner, content_type, size, blob) values ('tracks', $1, $2, 'audio/mpeg', $3, $4)`,
    [storagePath, alice.id, bytes.length, blob])
  await db.query(`insert into public.tracks (id, user_id, title, file_size, storage_path, original_filename, format) values ($1, $2, 'Before', $3, $4, 'before.mp3', 'mp3')`,
    [trackId, alice.id, bytes.length, storagePath])
  const playlist = (await db.query<{ id: string }>(`insert into public.playlists (user_id, name) values ($1, 'Kept') returning id`, [alice.id])).rows[0]!
  await db.query(`insert into public.playlist_tracks (playlist_id, track_id, position) values ($1, $2, 0)`, [playlist.id, trackId])
  await db.query(`insert into public.track_user_shares (track_id, owner_user_id, recipient_user_id, status) values ($1, $2, $3, 'accepted')`, [trackId, alice.id, bob.id])
  await db.close()
  return { dataDir, alice, bob, trackId, storagePath, bytes }
}

async function signIn(s: Awaited<ReturnType<typeof startStandin>>, email: string) {
  const c = client(s)
  const { data, error } = await c.auth.signInWithPassword({ email, password: 'Passw0rd!' })
  if (error || !data.session) throw new Error(`sign-in of ${email}: ${error?.message}`)
  return { client: c, userId: data.user.id, email, token: data.session.access_token }
}

// A data folder is PGlite's; on a server the stand-in keeps no database in it.
describe.skipIf(Boolean(process.env.VELMOR_STANDIN_SCRATCH_SERVER))('a data folder of the first released stand-in', () => {
  it('is the schema file that release carried', () => {
    expect(createHash('sha256').update(FIRST_RELEASE_SCHEMA).digest('hex').slice(0, 16)).toBe(FIRST_RELEASE)
  })

  it('opens with its accounts, tracks, objects and playlists, in the shape a new database has', async () => {
    const old = await firstReleaseFolder()
    const s = await startStandin({ backendPort: 0, sitePort: 0, dataDir: old.dataDir, log: () => {} })
    try {
      const alice = await signIn(s, old.alice.email)
      const bob = await signIn(s, old.bob.email)
      const { data: tracks } = await alice.client.from('tracks').select('id, title, storage_path')
      expect(tracks).toEqual([{ id: old.trackId, title: 'Before', storage_path: old.storagePath }])
      const file = await alice.client.storage.from('tracks').download(old.storagePath)
      expect(Buffer.from(await file.data!.arrayBuffer())).toEqual(old.bytes)
      // The share still gives the recipient the track and its file, under the rules of now.
      const shared = await bob.client.rpc('get_tracks_shared_with_me')
      expect(shared.data?.map((r: { track: { id: string } }) => r.track.id)).toEqual([old.trackId])
      expect((await bob.client.storage.from('tracks').download(old.storagePath)).error).toBeNull()
      const entries = await alice.client.rpc('get_playlist_tracks', { p_playlist_id: (await alice.client.from('playlists').select('id')).data![0]!.id })
      expect(entries.data?.map((r: { track_id: string }) => r.track_id)).toEqual([old.trackId])
      // Stored profiles keep what they had; an account made now starts private.
      expect(await site(s).getPublicProfile('first_alice')).toMatchObject({ username: 'first_alice' })
      const res = await fetch(`${s.backendOrigin}/rest/v1/profiles?select=is_public&id=eq.${alice.userId}`, { headers: restHeaders(s, alice.token) })
      expect(await res.json()).toEqual([{ is_public: true }])
      await s.sql(`insert into auth.users (email) values ('first.new@example.com')`)
      expect(await s.sql(`select p.is_public from public.profiles p join auth.users u on u.id = p.id where u.email = 'first.new@example.com'`)).toEqual([{ is_public: false }])
      expect((await s.sql<{ version: string }>(`select version from supabase_migrations.schema_migrations order by version`)).map((r) => r.version))
        .toEqual(migrations().map((m) => m.version))
    } finally {
      await s.stop()
    }

    const upgraded = await Database.open({ dataDir: old.dataDir })
    const created = await Database.open({})
    try {
      expect(await schemaShape(upgraded.driver)).toEqual(await schemaShape(created.driver))
    } finally {
      await upgraded.close()
      await created.close()
    }
  }, 300_000)

  it('of a development version between releases is refused, and left as it was', async () => {
    const old = await firstReleaseFolder('3f481d0764f40cab')
    await expect(Database.open({ dataDir: old.dataDir })).rejects.toThrow(/development version of the stand-in \(schema 3f481d0764f40cab\) that cannot be brought forward/)
    const db = await PGlite.create({ dataDir: join(old.dataDir, 'db') })
    try {
      expect((await db.query(`select to_regclass('supabase_migrations.schema_migrations') as t`)).rows).toEqual([{ t: null }])
      expect((await db.query(`select title from public.tracks`)).rows).toEqual([{ title: 'Before' }])
    } finally {
      await db.close()
    }
  }, 300_000)
})
