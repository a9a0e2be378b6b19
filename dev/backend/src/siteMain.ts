import { readFileSync, statSync } from 'node:fs'
import { resolve } from 'node:path'
import { startSiteService } from './site/service.js'

const USAGE = `usage: npm run site -- --database <postgres://…> --jwt-secret-file <file> --backend-url <https://…>
         --service-role-key-file <file> --origin <https://…> [--listen <host:port>] [--sendmail <program> --mail-from <address>]
  The database URL may come from VELMOR_SITE_DATABASE instead, so that its password is not on a command line.`

/** A secret from a file that only its owner may read, without the line break an editor leaves. */
function secretFile(flag: string, path: string | undefined): string {
  if (!path) throw new Error(`${flag} needs a file\n${USAGE}`)
  // npm runs the script inside dev/backend; a relative path means the caller's folder.
  const full = resolve(process.env.INIT_CWD ?? process.cwd(), path)
  const mode = statSync(full).mode
  if (mode & 0o077) throw new Error(`${full}: others can read this secret; make it readable by its owner only (chmod 600)`)
  const text = readFileSync(full, 'utf8').trim()
  if (!text) throw new Error(`${full} is empty`)
  return text
}

function listenAddress(text: string): { host: string; port: number } {
  const m = /^(?:\[([0-9a-fA-F:]+)\]|([^:[\]]+)):(\d{1,5})$/.exec(text)
  const port = m ? Number(m[3]) : NaN
  if (!m || port > 65535) throw new Error(`--listen takes host:port, such as 127.0.0.1:54322, not ${text}`)
  return { host: m[1] ?? m[2]!, port }
}

function parseArgs(argv: string[]) {
  const values = new Map<string, string>()
  const flags = ['--database', '--jwt-secret-file', '--backend-url', '--service-role-key-file', '--origin', '--listen', '--sendmail', '--mail-from']
  for (let i = 0; i < argv.length; i++) {
    const flag = argv[i]!
    if (!flags.includes(flag)) throw new Error(`unknown argument ${flag}\n${USAGE}`)
    const value = argv[++i]
    if (value === undefined || value.startsWith('--')) throw new Error(`${flag} needs a value\n${USAGE}`)
    values.set(flag, value)
  }
  const need = (flag: string) => {
    const v = values.get(flag)
    if (!v) throw new Error(`${flag} is needed\n${USAGE}`)
    return v
  }
  const database = values.get('--database') ?? process.env.VELMOR_SITE_DATABASE
  if (!database) throw new Error(`--database (or VELMOR_SITE_DATABASE) is needed\n${USAGE}`)
  const backendUrl = new URL(need('--backend-url'))
  if (backendUrl.protocol !== 'https:' && !['127.0.0.1', 'localhost', '[::1]'].includes(backendUrl.hostname)) {
    throw new Error('--backend-url must be https (the service role key travels to it), or a loopback address')
  }
  const sendmail = values.get('--sendmail')
  if (sendmail && !values.get('--mail-from')) throw new Error(`--sendmail needs --mail-from\n${USAGE}`)
  return {
    database,
    jwtSecret: Buffer.from(secretFile('--jwt-secret-file', values.get('--jwt-secret-file')), 'utf8'),
    backendUrl: backendUrl.origin,
    serviceRoleKey: secretFile('--service-role-key-file', values.get('--service-role-key-file')),
    origin: need('--origin'),
    // Loopback unless told otherwise: a proxy in front of it serves the public address.
    ...listenAddress(values.get('--listen') ?? '127.0.0.1:54322'),
    sendmail: sendmail ? { program: sendmail, from: values.get('--mail-from')! } : undefined,
  }
}

async function main(): Promise<void> {
  const service = await startSiteService(parseArgs(process.argv.slice(2)))
  console.log(`site ${service.listening}`)
  const stop = () => {
    void service.stop().then(() => process.exit(0))
  }
  process.on('SIGINT', stop)
  process.on('SIGTERM', stop)
}

main().catch((err: unknown) => {
  console.error(err instanceof Error ? err.message : String(err))
  process.exit(1)
})
