import { createServer, type Server } from 'node:http'
import { randomBytes } from 'node:crypto'
import type { AddressInfo } from 'node:net'
import { Attempts } from './auth/attempts.js'
import { Clock } from './clock.js'
import type { Context } from './context.js'
import { makeDataFolder, ownerOnly } from './dataFolder.js'
import { Database } from './db/database.js'
import { Router, serve, type Audience } from './http.js'
import { Mailbox } from './mailbox.js'
import { authRoutes } from './auth/routes.js'
import { restRoutes } from './rest/routes.js'
import { storageRoutes } from './storage/routes.js'
import { BlobStore } from './storage/blobs.js'
import { RealtimeServer } from './realtime/server.js'
import { siteRoutes } from './site/routes.js'
import { testRoutes } from './testing/routes.js'
import { PAGES_ORIGIN, readSettings } from './settings.js'

export interface StandinOptions {
  /** Folder for the database and the stored objects; without one everything lives for this run only. */
  dataDir?: string
  /** 0 lets the system choose, so that test files running side by side do not collide. */
  backendPort?: number
  sitePort?: number
  testEndpoints?: boolean
  log?: (line: string) => void
}

export interface Standin {
  backendOrigin: string
  siteOrigin: string
  anonKey: string
  /** In-process only: runs SQL with the database owner's rights, for tests that need rows no API writes yet. */
  sql<T = Record<string, unknown>>(query: string, params?: unknown[]): Promise<T[]>
  stop(): Promise<void>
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
  const db = await Database.open(options.dataDir)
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
    throw err
  }
  const clock = new Clock()
  const ctx: Context = {
    db,
    clock,
    mailbox: new Mailbox(),
    blobs,
    jwtSecret: randomBytes(32),
    anonKey: settings.anonKey,
    backendOrigin: `http://127.0.0.1:${backendPort}`,
    siteOrigin: `http://127.0.0.1:${sitePort}`,
    testEndpoints: options.testEndpoints ?? false,
    appleOutcomes: [],
    attempts: new Attempts(clock, settings.limits),
    log,
  }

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
  return {
    backendOrigin: ctx.backendOrigin,
    siteOrigin: ctx.siteOrigin,
    anonKey: ctx.anonKey,
    async sql<T>(query: string, params: unknown[] = []) {
      return (await db.pg.query<T>(query, params)).rows
    },
    stop() {
      stopped ??= (async () => {
        await realtime.stop()
        await Promise.all([backendServer, siteServer].map((s) => new Promise<void>((resolve) => {
          s.close(() => resolve())
          s.closeAllConnections()
        })))
        await db.close()
        await blobs.close()
      })()
      return stopped
    },
  }
}
