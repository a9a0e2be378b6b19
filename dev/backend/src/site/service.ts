import { spawn } from 'node:child_process'
import { createServer } from 'node:http'
import type { AddressInfo } from 'node:net'
import { Attempts } from '../auth/attempts.js'
import { Clock } from '../clock.js'
import type { Context } from '../context.js'
import { Database } from '../db/database.js'
import { Router, serve, type Audience } from '../http.js'
import { Mailbox, type MailMessage } from '../mailbox.js'
import { PAGES_ORIGIN, readSettings } from '../settings.js'
import type { BlobStore } from '../storage/blobs.js'
import { projectObjects } from './objects.js'
import { siteRoutes } from './routes.js'

export interface SiteServiceOptions {
  /** The project's database (postgres://…), connected to as a role that may act as its API roles. */
  database: string
  /** The project's JWT secret, which signs its access tokens. */
  jwtSecret: Buffer
  /** The project's URL (https://<ref>.supabase.co), for its Storage API. */
  backendUrl: string
  serviceRoleKey: string
  /** The origin the site is reached at from outside, e.g. https://site.example; links in mails point here. */
  origin: string
  host: string
  port: number
  /** A sendmail-compatible program for invitation mails, and the sender they come from; without one no mail is sent. */
  sendmail?: { program: string; from: string }
  log?: (line: string) => void
}

export interface SiteService {
  /** Where it listens, as http://host:port. */
  listening: string
  stop(): Promise<void>
}

/** A header value on one line: no line breaks reach the mail program, and non-ASCII text is encoded. */
function headerText(text: string): string {
  const line = text.replace(/[\r\n]+/g, ' ')
  return /^[\x20-\x7e]*$/.test(line) ? line : `=?UTF-8?B?${Buffer.from(line, 'utf8').toString('base64')}?=`
}

function sendmailDelivery(program: string, from: string, log: (line: string) => void): (message: MailMessage) => void {
  return (message) => {
    const text = [
      `From: ${headerText(from)}`,
      `To: ${headerText(message.to)}`,
      `Subject: ${headerText(message.subject)}`,
      'MIME-Version: 1.0',
      'Content-Type: text/plain; charset=utf-8',
      'Content-Transfer-Encoding: 8bit',
      '',
      message.code ? `Your code: ${message.code}` : '',
      message.link,
      '',
    ].join('\r\n')
    // The address goes as the recipient header only (-t), never as an argument of the program.
    const child = spawn(program, ['-t', '-i'], { stdio: ['pipe', 'ignore', 'pipe'] })
    let errors = ''
    child.stderr.on('data', (chunk: Buffer) => { errors += chunk.toString('utf8') })
    child.on('error', (err) => log(`mail: ${program}: ${err.message}`))
    child.on('close', (status) => {
      if (status !== 0) log(`mail: ${program} ended with ${status}: ${errors.slice(0, 300)}`)
    })
    child.stdin.end(text)
  }
}

/**
 * The web site's API on its own, against a Supabase project: it verifies the project's access tokens,
 * reads as each caller where the rule is the database's, and acts as the service role where it acts
 * for the system. No test endpoints, no auth, REST or storage of its own.
 */
export async function startSiteService(options: SiteServiceOptions): Promise<SiteService> {
  const log = options.log ?? ((line: string) => console.error(line))
  const origin = new URL(options.origin)
  if (origin.origin !== options.origin.replace(/\/+$/, '') || !['http:', 'https:'].includes(origin.protocol)) {
    throw new Error(`--origin must be an origin such as https://site.example, not ${options.origin}`)
  }
  const settings = readSettings()
  const db = await Database.connect(options.database, log)
  const server = createServer()
  let port: number
  try {
    port = await new Promise<number>((resolve, reject) => {
      server.once('error', reject)
      server.listen(options.port, options.host, () => resolve((server.address() as AddressInfo).port))
    })
  } catch (err) {
    await db.close()
    throw err
  }
  const clock = new Clock()
  const ctx: Context = {
    db,
    clock,
    mailbox: options.sendmail
      ? new Mailbox(false, sendmailDelivery(options.sendmail.program, options.sendmail.from, log))
      : new Mailbox(false, () => log('mail: an invitation was not sent: start the site with --sendmail to send them'), false),
    // The site reaches stored objects only through `objects`, the project's Storage API.
    blobs: null as unknown as BlobStore,
    objects: projectObjects(options.backendUrl, options.serviceRoleKey),
    jwtSecret: options.jwtSecret,
    anonKey: settings.anonKey,
    backendOrigin: options.backendUrl.replace(/\/+$/, ''),
    siteOrigin: origin.origin,
    testEndpoints: false,
    appleOutcomes: [],
    attempts: new Attempts(clock, settings.limits),
    log,
  }
  const router = new Router()
  siteRoutes(ctx, router)
  const listenHost = options.host.includes(':') ? `[${options.host}]` : options.host
  // Behind a proxy the public host arrives; run directly, the address it listens on.
  const hosts = new Set([origin.host, `${listenHost}:${port}`, ...(options.host === '127.0.0.1' ? [`localhost:${port}`] : [])])
  const audience: Audience = { hosts, origins: new Set([PAGES_ORIGIN, origin.origin]) }
  server.on('request', serve(router, audience, (err) => log(`site: ${err instanceof Error ? (err.stack ?? err.message) : String(err)}`)))
  return {
    listening: `http://${listenHost}:${port}`,
    async stop() {
      await new Promise<void>((resolve) => {
        server.close(() => resolve())
        server.closeAllConnections()
      })
      await db.close()
    },
  }
}
