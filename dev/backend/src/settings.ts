import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

export interface Settings {
  backendPort: number
  sitePort: number
  anonKey: string
}

/** The origin the program serves its pages from (its own scheme at host "localhost"), which calls both servers. */
export const PAGES_ORIGIN = 'app://localhost'

const settingsPath = fileURLToPath(new URL('../settings.json', import.meta.url))

export function readSettings(): Settings {
  const parsed = JSON.parse(readFileSync(settingsPath, 'utf8')) as Partial<Settings>
  const { backendPort, sitePort, anonKey } = parsed
  if (!Number.isInteger(backendPort) || !Number.isInteger(sitePort) || typeof anonKey !== 'string') {
    throw new Error(`${settingsPath}: expected backendPort, sitePort and anonKey`)
  }
  return { backendPort: backendPort!, sitePort: sitePort!, anonKey }
}
