import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

/** At most `max` counted attempts within `windowSeconds`. */
export interface AttemptRule {
  max: number
  windowSeconds: number
}

/** How many wrong guesses each secret takes, and how often the e-mail address of a user name is told. */
export const WINDOW_LIMITS = [
  'signInFailuresPerAccount',
  'signInFailuresPerAddress',
  'emailCodeFailuresPerAddress',
  'totpFailuresPerFactor',
  'totpFailuresPerAddress',
  'sharePinFailuresPerUser',
  'sharePinFailuresPerLink',
  'usernameLookupsPerAddress',
] as const

/** Wrong guesses one mailed code or one second-factor challenge takes before it is void. */
export const CODE_LIMITS = ['emailCodeFailuresPerCode', 'totpFailuresPerChallenge'] as const

export type LimitName = (typeof WINDOW_LIMITS)[number]
export type Limits = Record<LimitName, AttemptRule> & Record<(typeof CODE_LIMITS)[number], number>

export interface Settings {
  backendPort: number
  sitePort: number
  anonKey: string
  limits: Limits
}

/** The origin the program serves its pages from (its own scheme at host "localhost"), which calls both servers. */
export const PAGES_ORIGIN = 'app://localhost'

const settingsPath = fileURLToPath(new URL('../settings.json', import.meta.url))

const isRule = (value: unknown): value is AttemptRule => {
  const r = value as Partial<AttemptRule> | null
  return typeof r === 'object' && r !== null && Number.isInteger(r.max) && r.max! > 0 && Number.isInteger(r.windowSeconds) && r.windowSeconds! > 0
}

export function readSettings(): Settings {
  const parsed = JSON.parse(readFileSync(settingsPath, 'utf8')) as Partial<Settings>
  const { backendPort, sitePort, anonKey, limits } = parsed
  if (!Number.isInteger(backendPort) || !Number.isInteger(sitePort) || typeof anonKey !== 'string') {
    throw new Error(`${settingsPath}: expected backendPort, sitePort and anonKey`)
  }
  for (const name of WINDOW_LIMITS) {
    if (!isRule(limits?.[name])) throw new Error(`${settingsPath}: limits.${name} must be {max, windowSeconds}, both whole numbers above 0`)
  }
  for (const name of CODE_LIMITS) {
    const max = limits?.[name]
    if (!Number.isInteger(max) || max! <= 0) throw new Error(`${settingsPath}: limits.${name} must be a whole number above 0`)
  }
  return { backendPort: backendPort!, sitePort: sitePort!, anonKey, limits: limits! }
}
