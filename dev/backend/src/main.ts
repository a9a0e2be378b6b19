import { resolve } from 'node:path'
import { startStandin } from './standin.js'

const USAGE = 'usage: npm start -- [--data <folder>] [--database <postgres://…>] [--test-endpoints]'

function parseArgs(argv: string[]): { dataDir?: string; database?: string; testEndpoints: boolean } {
  let dataDir: string | undefined
  let database: string | undefined
  let testEndpoints = false
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i]
    if (arg === '--data') {
      const value = argv[++i]
      if (!value) throw new Error(`--data needs a folder\n${USAGE}`)
      // npm runs the script inside dev/backend; a relative folder means the caller's folder.
      dataDir = resolve(process.env.INIT_CWD ?? process.cwd(), value)
    } else if (arg === '--database') {
      database = argv[++i]
      if (!database || !/^postgres(ql)?:\/\//.test(database)) throw new Error(`--database needs a postgres:// URL\n${USAGE}`)
    } else if (arg === '--test-endpoints') testEndpoints = true
    else throw new Error(`unknown argument ${arg}\n${USAGE}`)
  }
  return { dataDir, database, testEndpoints }
}

async function main(): Promise<void> {
  const options = parseArgs(process.argv.slice(2))
  const standin = await startStandin(options)
  console.log(`backend ${standin.backendOrigin}`)
  console.log(`site    ${standin.siteOrigin}`)
  if (options.database) console.log(`database on a PostgreSQL server${options.dataDir ? `, objects in ${options.dataDir}` : ', objects in memory'}`)
  else console.log(options.dataDir ? `data    ${options.dataDir}` : 'data    in memory (gone when this process ends)')
  if (options.testEndpoints) console.log(`tests   ${standin.backendOrigin}/__test/`)
  const stop = () => {
    void standin.stop().then(() => process.exit(0))
  }
  process.on('SIGINT', stop)
  process.on('SIGTERM', stop)
  // npm does not pass its termination on to the script it runs; outliving it would hold the ports.
  const parent = process.ppid
  setInterval(() => {
    if (process.ppid !== parent) stop()
  }, 500).unref()
}

main().catch((err: unknown) => {
  console.error(err instanceof Error ? err.message : String(err))
  process.exit(1)
})
