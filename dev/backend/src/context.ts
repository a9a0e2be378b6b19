// What every part of the stand-in is handed: its database, clock, mailbox, stores and settings. It
// holds no rules of its own; who a request's caller is, is `callers.ts`.
import type { Attempts } from './auth/attempts.js'
import type { Clock } from './clock.js'
import type { Database } from './db/database.js'
import type { Mailbox } from './mailbox.js'
import type { BlobStore } from './storage/blobs.js'
import type { SiteObjects } from './site/objects.js'

export interface AppleOutcome {
  email?: string
  error?: string
  error_description?: string
}

export interface Context {
  db: Database
  clock: Clock
  mailbox: Mailbox
  blobs: BlobStore
  /** The objects as the site reaches them. */
  objects: SiteObjects
  /** Signs access tokens and signed URLs; made anew for every run. */
  jwtSecret: Buffer
  anonKey: string
  /** The project's service role key, signed with jwtSecret; the stand-in hands it only to code in its own process. */
  serviceRoleKey?: string
  backendOrigin: string
  siteOrigin: string
  testEndpoints: boolean
  /** What the stand-in's Apple sign-in does next, queued by the test endpoints. */
  appleOutcomes: AppleOutcome[]
  /** Wrong passwords, codes and PINs counted against their limits; emptied by the test reset. */
  attempts: Attempts
  log: (line: string) => void
}
