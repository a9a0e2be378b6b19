import { createServer, type Server } from 'node:http'
import { randomBytes } from 'node:crypto'
import type { AddressInfo } from 'node:net'
import { Attempts } from './auth/attempts.js'
import { signJwt } from './auth/jwt.js'
import { Clock } from './clock.js'
import type { Context } from './context.js'
import { makeDataFolder, ownerOnly } from './dataFolder.js'
import { Database } from './db/database.js'
import { scratchDatabase } from './db/scratch.js'
import { Router, serve, type Audience } from './http.js'
import { Mailbox } from './mailbox.js'
import { authRoutes } from './auth/routes.js'
import { restRoutes } from './rest/routes.js'
import { storageRoutes } from './storage/routes.js'
import { BlobStore } from './storage/blobs.js'
import { RealtimeServer } from './realtime/server.js'
import { siteRoutes } from './site/routes.js'
import { standinObjects } from './site/objects.js'
import { testRoutes } from './testing/routes.js'
import { PAGES_ORIGIN, readSettings } from './settings.js'

export interface StandinOptions {
  /** Folder for the database and the stored objects; without one everything lives for this run only. */
  dataDir?: string
  /**
   * A PostgreSQL server's database (postgres://…) in place of PGlite; stored objects stay in `dataDir`
   * (or a temporary folder). Without it and with VELMOR_STANDIN_SCRATCH_SERVER set (tests only), each
   * start makes a new database on that server and drops it when it stops.
   */
  database?: string
  /** 0 lets the system choose, so that test files running side by side do not collide. */
  backendPort?: number
  sitePort?: number
  testEndpoints?: boolean
  /** Signs its tokens; without one, a new random secret each run. */
  jwtSecret?: Buffer
  log?: (line: string) => void
}

export interface Standin {
  backendOrigin: string
  siteOrigin: string
  anonKey: string
  /** In-process only: the secret that signs its tokens and the service role key, for the site run on its own against it. */
  jwtSecret: Buffer
  serviceRoleKey: string
  /** In-process only: runs SQL with the database owner's rights, for tests that need rows no API writes yet. */
  sql<T = Record<string, unknown>>(query: string, params?: unknown[]): Promise<T[]>
  stop(): Promise<void>
  /** What its database is doing now, for a test that stood still. */
  describe(): Promise<string>
}

// The stand-ins of this process that have not stopped, for what a failed test says of them.
const running = new Set<Standin>()

/** What the database of every stand-in still running in this process is doing now. */
export async function describeRunning(): Promise<string[]> {
  return Promise.all([...running].map(async (s) => `${s.backendOrigin}: ${await s.describe().catch((err) => String(err))}`))
}

function listen(server: Server, port: number): Promise<number> {
  return new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject)
      resolve((server.address() as AddressInfo).port)
    })
  })
}

export async function startStandin(options: StandinOptions = {}): Promise<Standin> {
  const settings = readSettings()
  const log = options.log ?? ((line: string) => console.error(line))
  if (options.dataDir) await makeDataFolder(options.dataDir)
  const scratchServer = options.database ? undefined : process.env.VELMOR_STANDIN_SCRATCH_SERVER || undefined
  const scratch = scratchServer ? await scratchDatabase(scratchServer) : undefined
  let db: Database
  try {
    db = await Database.open({ url: options.database ?? scratch?.url, dataDir: options.dataDir, log })
  } catch (err) {
    await scratch?.drop()
    throw err
  }
  const blobs = await BlobStore.open(options.dataDir)
  if (options.dataDir) await ownerOnly(options.dataDir)
  // Idle keep-alive connections outlive every client's own idle timeout, so that a client never
  // sends a request on a connection the stand-in is closing that moment (a reset under load).
  const backendServer = createServer()
  const siteServer = createServer()
  for (const server of [backendServer, siteServer]) server.keepAliveTimeout = 65_000
  let backendPort: number
  let sitePort: number
  try {
    backendPort = await listen(backendServer, options.backendPort ?? settings.backendPort)
    sitePort = await listen(siteServer, options.sitePort ?? settings.sitePort)
  } catch (err) {
    backendServer.close()
    siteServer.close()
    await db.close()
    await blobs.close()
    await scratch?.drop()
    throw err
  }
  const clock = new Clock()
  const jwtSecret = options.jwtSecret ?? randomBytes(32)
  const ctx: Context = {
    db,
    clock,
    mailbox: new Mailbox(),
    blobs,
    jwtSecret,
    anonKey: settings.anonKey,
    serviceRoleKey: signJwt({ iss: 'velmor-standin', role: 'service_role', iat: clock.nowSeconds(), exp: clock.nowSeconds() + 10 * 365 * 24 * 3600 }, jwtSecret),
    backendOrigin: `http://127.0.0.1:${backendPort}`,
    siteOrigin: `http://127.0.0.1:${sitePort}`,
    testEndpoints: options.testEndpoints ?? false,
    appleOutcomes: [],
    attempts: new Attempts(clock, settings.limits),
    log,
    // Set below: the stand-in's objects reach the rest of the context.
    objects: undefined as never,
  }
  ctx.objects = standinObjects(ctx)

  const backend = new Router()
  authRoutes(ctx, backend)
  restRoutes(ctx, backend)
  storageRoutes(ctx, backend)
  if (ctx.testEndpoints) testRoutes(ctx, backend)
  const site = new Router()
  siteRoutes(ctx, site)

  // Each server goes by its own address and port only. The pages call both; the site's own origin
  // is where the web site's pages live, and the backend's is where its own sign-in form posts from.
  const hosts = (port: number) => new Set([`127.0.0.1:${port}`, `localhost:${port}`])
  const origins = new Set([PAGES_ORIGIN, ...[...hosts(backendPort), ...hosts(sitePort)].map((host) => `http://${host}`)])
  const backendAudience: Audience = { hosts: hosts(backendPort), origins }
  const siteAudience: Audience = { hosts: hosts(sitePort), origins }

  const onError = (err: unknown) => log(`stand-in: ${err instanceof Error ? (err.stack ?? err.message) : String(err)}`)
  backendServer.on('request', serve(backend, backendAudience, onError))
  siteServer.on('request', serve(site, siteAudience, onError))
  const realtime = new RealtimeServer(ctx)
  await realtime.start(backendServer, backendAudience)

  let stopped: Promise<void> | null = null
  const standin: Standin = {
    backendOrigin: ctx.backendOrigin,
    siteOrigin: ctx.siteOrigin,
    anonKey: ctx.anonKey,
    jwtSecret,
    serviceRoleKey: ctx.serviceRoleKey!,
    async sql<T>(query: string, params: unknown[] = []) {
      return (await db.query<T>(query, params)).rows
    },
    describe: () => db.describe(),
    stop() {
      running.delete(standin)
      stopped ??= (async () => {
        await realtime.stop()
        await Promise.all([backendServer, siteServer].map((s) => new Promise<void>((resolve) => {
          s.close(() => resolve())
          s.closeAllConnections()
        })))
        await db.close()
        await blobs.close()
        await scratch?.drop()
      })()
      return stopped
    },
  }
  running.add(standin)
  return standin
}
