import type { Context } from '../context.js'
import type { Tx } from '../db/database.js'
import { rawJson, type Router } from '../http.js'
import { noStore, siteUser } from './common.js'

const DAY_MS = 86_400_000
const WINDOW_DAYS = 30
const TOP_TRACKS = 50
const TOP_SHARES = 5
const KEPT_OWNERS = 100

/**
 * An owner's plays inside the window and their sums, kept in memory and brought up to date from the
 * play log: summing tens of thousands of plays in the database takes longer than an answer may. The
 * plays are kept in time order, so those the window slides past leave from the front. Deleted or
 * moved plays (a deleted track, a deleted listener) move `reset`, and the plays are read again.
 */
export class Plays {
  private at: number[] = []
  private track: string[] = []
  private user: string[] = []
  private start = 0
  readonly trackPlays = new Map<string, number>()
  readonly trackListeners = new Map<string, number>()
  private readonly pairs = new Map<string, number>()
  private readonly users = new Map<string, number>()
  readonly days = new Map<number, number>()

  constructor(readonly reset: string, public seq: string) {}

  get total(): number {
    return this.at.length - this.start
  }

  get listeners(): number {
    return this.users.size
  }

  add(t: number, track: string, user: string): void {
    let i = this.at.length
    if (i > this.start && this.at[i - 1]! > t) {
      // Rare: a play stored with an earlier time than the last one kept.
      let lo = this.start
      while (lo < i) {
        const mid = (lo + i) >> 1
        if (this.at[mid]! <= t) lo = mid + 1
        else i = mid
      }
      this.at.splice(i, 0, t)
      this.track.splice(i, 0, track)
      this.user.splice(i, 0, user)
    } else {
      this.at.push(t)
      this.track.push(track)
      this.user.push(user)
    }
    this.count(t, track, user, 1)
  }

  dropBefore(fromMs: number): void {
    while (this.start < this.at.length && this.at[this.start]! < fromMs) {
      this.count(this.at[this.start]!, this.track[this.start]!, this.user[this.start]!, -1)
      this.start++
    }
    if (this.start > 1024 && this.start * 2 > this.at.length) {
      this.at = this.at.slice(this.start)
      this.track = this.track.slice(this.start)
      this.user = this.user.slice(this.start)
      this.start = 0
    }
  }

  private count(t: number, track: string, user: string, by: 1 | -1): void {
    bump(this.trackPlays, track, by)
    bump(this.days, Math.floor(t / DAY_MS), by)
    bump(this.users, user, by)
    const pair = `${track} ${user}`
    const before = this.pairs.get(pair) ?? 0
    bump(this.pairs, pair, by)
    if (before === 0 || before + by === 0) bump(this.trackListeners, track, by)
  }
}

function bump<K>(map: Map<K, number>, key: K, by: number): void {
  const n = (map.get(key) ?? 0) + by
  if (n === 0) map.delete(key)
  else map.set(key, n)
}

interface Activity {
  version: string
  reset: string
}

export function analyticsRoutes(ctx: Context, router: Router): void {
  const db = ctx.db
  const plays = new Map<string, Plays>()
  // A whole answer is kept until the owner's activity counter moves, or for a minute at most (the
  // window slides with time).
  const answers = new Map<string, { version: string; atMs: number; body: string }>()
  const ANSWER_MS = 60_000

  async function activity(tx: Tx, owner: string): Promise<Activity> {
    const row = (await tx.query<Activity>(`select version::text, plays_reset::text as reset from app.owner_activity where owner_id = $1`, [owner])).rows[0]
    return row ?? { version: '0', reset: '0' }
  }

  async function upToDate(tx: Tx, owner: string, reset: string, from: Date): Promise<Plays> {
    let kept = plays.get(owner)
    const lastSeq = (await tx.query<{ seq: string }>(`select coalesce(max(seq), 0)::text as seq from app.play_log where owner_id = $1`, [owner])).rows[0]!.seq
    if (!kept || kept.reset !== reset) {
      kept = new Plays(reset, lastSeq)
      const rows = await tx.query<{ t: number; track_id: string; user_id: string }>(
        `select (extract(epoch from created_at) * 1000)::float8 as t, track_id, user_id from public.user_play_events
         where track_owner_id = $1 and created_at >= $2 order by created_at`,
        [owner, from],
      )
      for (const r of rows.rows) kept.add(r.t, r.track_id, r.user_id)
      if (plays.size >= KEPT_OWNERS && !plays.has(owner)) plays.delete(plays.keys().next().value!)
      plays.set(owner, kept)
    } else if (lastSeq !== kept.seq) {
      const rows = await tx.query<{ t: number; track_id: string; user_id: string }>(
        `select (extract(epoch from e.created_at) * 1000)::float8 as t, e.track_id, e.user_id
         from app.play_log l join public.user_play_events e on e.id = l.event_id
         where l.owner_id = $1 and l.seq > $2 and l.seq <= $3 and e.created_at >= $4 order by l.seq`,
        [owner, kept.seq, lastSeq, from],
      )
      for (const r of rows.rows) kept.add(r.t, r.track_id, r.user_id)
      kept.seq = lastSeq
    }
    kept.dropBefore(from.getTime())
    return kept
  }

  router.on('GET', '/api/analytics/overview', async (req) => {
    const user = await siteUser(ctx, req, true)
    const nowMs = ctx.clock.nowMs()
    const from = new Date(nowMs - WINDOW_DAYS * DAY_MS)
    const body = await db.service(async (tx) => {
      const { version, reset } = await activity(tx, user.id)
      const answer = answers.get(user.id)
      if (answer && answer.version === version && nowMs - answer.atMs < ANSWER_MS && nowMs >= answer.atMs) return answer.body

      const window = await upToDate(tx, user.id, reset, from)
      const comments = new Map(
        (
          await tx.query<{ track_id: string; n: number }>(
            `select f.track_id, count(*)::int as n from public.track_feedback f join public.tracks t on t.id = f.track_id
             where t.user_id = $1 and f.created_at >= $2 group by f.track_id`,
            [user.id, from],
          )
        ).rows.map((c) => [c.track_id, c.n]),
      )
      let totalComments = 0
      for (const n of comments.values()) totalComments += n
      const top = topTracks(window, comments)
      const rows = (
        await tx.query<{ id: string; title: string; cover_art_path: string | null }>(`select id, title, cover_art_path from public.tracks where id = any($1::uuid[])`, [top])
      ).rows
      const trackStats = rows
        .map((r) => ({
          id: r.id, title: r.title, cover_art_path: r.cover_art_path,
          play_count: window.trackPlays.get(r.id) ?? 0, unique_listeners: window.trackListeners.get(r.id) ?? 0, comment_count: comments.get(r.id) ?? 0,
        }))
        .sort((a, b) => b.play_count - a.play_count || b.comment_count - a.comment_count || (a.title < b.title ? -1 : a.title > b.title ? 1 : 0))

      const topShares = (
        await tx.query<{ label: string | null; token: string; view_count: number }>(
          `select label, token, view_count from public.shares where user_id = $1 and view_count > 0 order by view_count desc, created_at desc limit ${TOP_SHARES}`,
          [user.id],
        )
      ).rows

      const playsByDay: { date: string; plays: number }[] = []
      for (let day = Math.floor(from.getTime() / DAY_MS); day <= Math.floor(nowMs / DAY_MS); day++) {
        playsByDay.push({ date: new Date(day * DAY_MS).toISOString().slice(0, 10), plays: window.days.get(day) ?? 0 })
      }
      const text = JSON.stringify({ trackStats, topShares, playsByDay, totalPlays: window.total, uniqueListeners: window.listeners, totalComments })
      if (answers.size >= KEPT_OWNERS && !answers.has(user.id)) answers.delete(answers.keys().next().value!)
      answers.set(user.id, { version, atMs: nowMs, body: text })
      return text
    })
    return rawJson(200, body, noStore)
  })
}

/** The ids of the tracks with the most plays, then the most comments. */
function topTracks(window: Plays, comments: Map<string, number>): string[] {
  const better = (a: [string, number, number], b: [string, number, number]) => b[1] - a[1] || b[2] - a[2] || (a[0] < b[0] ? -1 : 1)
  const best: [string, number, number][] = []
  const consider = (id: string, plays: number, said: number) => {
    const entry: [string, number, number] = [id, plays, said]
    if (best.length === TOP_TRACKS && better(entry, best[TOP_TRACKS - 1]!) >= 0) return
    let i = best.length
    while (i > 0 && better(entry, best[i - 1]!) < 0) i--
    best.splice(i, 0, entry)
    if (best.length > TOP_TRACKS) best.pop()
  }
  for (const [id, plays] of window.trackPlays) consider(id, plays, comments.get(id) ?? 0)
  for (const [id, said] of comments) if (!window.trackPlays.has(id)) consider(id, 0, said)
  return best.map(([id]) => id)
}
