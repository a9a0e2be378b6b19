import type { Clock } from '../clock.js'
import type { Request } from '../http.js'
import type { LimitName, Limits } from '../settings.js'

// Past this many keys a record sweeps out the keys whose window has passed, so guesses at random
// addresses or links cannot grow the table without end.
const SWEEP_AT = 10_000

/**
 * Counted attempts (wrong passwords, codes and PINs; look-ups) per limit and key, over a sliding
 * window of the stand-in's clock, so tests reach the end of a window by moving the clock.
 */
export class Attempts {
  private readonly seen = new Map<string, number[]>()

  constructor(
    private readonly clock: Clock,
    readonly limits: Limits,
  ) {}

  private recent(name: LimitName, key: string): number[] {
    const since = this.clock.nowMs() - this.limits[name].windowSeconds * 1000
    const id = `${name}\u0000${key}`
    const times = (this.seen.get(id) ?? []).filter((t) => t > since)
    if (times.length) this.seen.set(id, times)
    else this.seen.delete(id)
    return times
  }

  /** Whether the key has used up its attempts; the next one is refused without being looked at. */
  exhausted(name: LimitName, key: string): boolean {
    return this.recent(name, key).length >= this.limits[name].max
  }

  /** Counts one attempt; answers whether that used up the key's attempts. */
  count(name: LimitName, key: string): boolean {
    const times = this.recent(name, key)
    times.push(this.clock.nowMs())
    this.seen.set(`${name}\u0000${key}`, times)
    if (this.seen.size > SWEEP_AT) this.sweep()
    return times.length >= this.limits[name].max
  }

  forget(name: LimitName, key: string): void {
    this.seen.delete(`${name}\u0000${key}`)
  }

  reset(): void {
    this.seen.clear()
  }

  private sweep(): void {
    for (const id of [...this.seen.keys()]) {
      const name = id.slice(0, id.indexOf('\u0000')) as LimitName
      this.recent(name, id.slice(name.length + 1))
    }
  }
}

/** The client's own address. Nothing stands in front of the stand-in, so forwarding headers are not believed. */
export function clientAddress(req: Request): string {
  return req.raw.socket.remoteAddress ?? 'unknown'
}
