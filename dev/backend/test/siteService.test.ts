// The site on its own against a project: here the stand-in on a PostgreSQL server plays the project
// (its database with the migrations, its tokens, its Storage API), and the site reaches it only as a
// deployment would, through the database URL, the JWT secret and the service role key.
import { randomBytes } from 'node:crypto'
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import { request } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { signJwt } from '../src/auth/jwt.js'
import { Database } from '../src/db/database.js'
import { scratchDatabase } from '../src/db/scratch.js'
import { startSiteService, type SiteService } from '../src/site/service.js'
import { startStandin, type Standin } from '../src/standin.js'
import { refusal, signedIn, site, uploadTrack, type User } from './helpers.js'

const server = process.env.VELMOR_TEST_POSTGRES
const png = () => new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 7, 7])], { type: 'image/png' })

describe.skipIf(!server)('the site run on its own against a project', () => {
  let project: Standin
  let service: SiteService
  let drop: () => Promise<void>
  let dbUrl: string
  /** The project with the site's address in place of its own, for the pages' site client. */
  let viaService: Standin
  let alice: User
  let bob: User

  beforeAll(async () => {
    const db = await scratchDatabase(server!)
    drop = db.drop
    dbUrl = db.url
    project = await startStandin({ backendPort: 0, sitePort: 0, testEndpoints: true, database: db.url, log: () => {} })
    service = await startSiteService({
      database: db.url, jwtSecret: project.jwtSecret, backendUrl: project.backendOrigin, serviceRoleKey: project.serviceRoleKey,
      origin: 'https://site.example', host: '127.0.0.1', port: 0, log: () => {},
    })
    viaService = { ...project, siteOrigin: service.listening }
    alice = await signedIn(project, `svc_alice_${randomBytes(3).toString('hex')}`)
    bob = await signedIn(project, `svc_bob_${randomBytes(3).toString('hex')}`)
  }, 120_000)
  afterAll(async () => {
    await service?.stop()
    await project?.stop()
    await drop?.()
  })

  /** A public link of the user's track, made through the site on its own. */
  const openLink = (user: User, trackId: string, allowDownload: boolean) =>
    site(viaService, user).createShare({
      track_id: trackId, expires_in: null, access_code: null, label: null, whitelist: null, username_whitelist: null,
      allow_download: allowDownload, is_private: false, allow_feedback: false,
    })

  it("stores, copies, hands out and removes objects through the project's Storage API", async () => {
    const { avatar_path } = await site(viaService, alice).uploadAvatar(png())
    expect(await project.sql(`select owner from storage.objects where bucket_id = 'avatars' and name = $1`, [avatar_path])).toHaveLength(1)

    const track = await uploadTrack(alice, { title: 'Harbour', bytes: Buffer.from('the harbour at night') })
    const { token } = await openLink(alice, track.id, true)
    const copy = (await site(viaService, bob).saveShare('share', token)).track_id!
    const got = await site(viaService, bob).downloadTrack(copy)
    expect([await got.data.text(), got.fileName]).toEqual(['the harbour at night', 'Harbour.mp3'])

    await site(viaService, alice).deleteAccount()
    expect(await project.sql(`select name from storage.objects where (storage.foldername(name))[1] = $1`, [alice.userId])).toEqual([])
    // Bob's copy is his own object and stays.
    expect((await site(viaService, bob).downloadTrack(copy)).data.size).toBe('the harbour at night'.length)
  })

  /** The status of Bob's profile asked for under another Host, as a rebound name or a proxy sends it. */
  const statusFor = (host: string) =>
    new Promise<number>((resolve, reject) => {
      const url = new URL(`${service.listening}/api/profile`)
      const req = request({ host: url.hostname, port: url.port, path: url.pathname, headers: { host, authorization: `Bearer ${bob.token}` } }, (res) => {
        res.resume()
        resolve(res.statusCode ?? 0)
      })
      req.on('error', reject)
      req.end()
    })

  it("takes only the project's tokens, answers only for its own addresses, and links to its public origin", async () => {
    const forged = signJwt({ sub: bob.userId, role: 'authenticated', exp: Math.floor(Date.now() / 1000) + 600 }, randomBytes(32))
    expect(await refusal(site(viaService, { token: forged }).getProfile())).toMatchObject({ status: 401 })
    expect(await statusFor('rebound.example')).toBe(421)
    expect(await statusFor('site.example')).toBe(200)

    const track = await uploadTrack(bob)
    const link = await openLink(bob, track.id, false)
    expect(link.share_url.startsWith('https://site.example/')).toBe(true)
  })

  it('mails invitations through the mail program with every header on one line, and says when it has none', async () => {
    const folder = await mkdtemp(join(tmpdir(), 'velmor-sendmail-'))
    const program = join(folder, 'sendmail')
    await writeFile(program, `#!/bin/sh\necho "$@" > "${folder}/args"\ncat > "${folder}/mail"\n`, { mode: 0o700 })
    const mailing = await startSiteService({
      database: dbUrl, jwtSecret: project.jwtSecret, backendUrl: project.backendOrigin, serviceRoleKey: project.serviceRoleKey,
      origin: 'https://site.example', host: '127.0.0.1', port: 0, log: () => {}, sendmail: { program, from: 'Velmor <no-reply@site.example>' },
    })
    try {
      const track = await uploadTrack(bob)
      const renamed = await bob.client.from('tracks').update({ title: 'Evil\r\nBcc: everyone@example.org' }).eq('id', track.id).select('title')
      expect(renamed.data).toEqual([{ title: 'Evil\r\nBcc: everyone@example.org' }])
      const link = await openLink(bob, track.id, false)
      expect((await site(viaService, bob).sendInvites(link.share_id, ['friend@example.org'])).emailSent).toBe(false)
      expect((await site({ ...project, siteOrigin: mailing.listening }, bob).sendInvites(link.share_id, ['friend@example.org'])).emailSent).toBe(true)
      let mail = ''
      for (let i = 0; i < 50 && !mail.includes(link.token); i++) {
        await new Promise((r) => setTimeout(r, 100))
        mail = await readFile(join(folder, 'mail'), 'utf8').catch(() => '')
      }
      const headers = mail.split('\r\n\r\n')[0]!.split('\r\n')
      expect(headers.map((h) => h.split(':')[0])).toEqual(['From', 'To', 'Subject', 'MIME-Version', 'Content-Type', 'Content-Transfer-Encoding'])
      expect(headers).toContain('To: friend@example.org')
      expect(mail).toContain(`https://site.example/share/${link.token}`)
      expect((await readFile(join(folder, 'args'), 'utf8')).trim()).toBe('-t -i')
    } finally {
      await mailing.stop()
      await rm(folder, { recursive: true, force: true })
    }
  })

  it('refuses a database the migrations were not pushed to', async () => {
    const empty = await scratchDatabase(server!)
    try {
      await expect(Database.connect(empty.url, () => {})).rejects.toThrow(/lacks migration 20261217090000_library.*push them first/)
    } finally {
      await empty.drop()
    }
  })
})
