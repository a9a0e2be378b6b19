import type { IncomingMessage, Server } from 'node:http'
import type { Duplex } from 'node:stream'
import { WebSocketServer, type WebSocket } from 'ws'
import { checkToken } from '../callers.js'
import type { Context } from '../context.js'
import { quoteIdent, type Caller, type Tx } from '../db/database.js'
import { outsider, type Audience } from '../http.js'

const EVENTS = new Set(['*', 'INSERT', 'UPDATE', 'DELETE'])

/**
 * Who hears of a deleted row: those whom the table's read policy let read it. The row is gone, so the
 * policy is asked about the old record, under the subscriber's token as every read is: a user's own
 * rows by their owner column, a playlist's entries by whether the subscriber may read the playlist.
 * A playlist's collaborators are removed with it, so only its owner hears of its deletion. A published
 * table without a rule sends no deletes.
 */
const DELETE_AUDIENCE: Record<string, { column: string; rule: string }> = {
  notifications: { column: 'user_id', rule: '$1::uuid = auth.uid()' },
  playlists: { column: 'user_id', rule: '$1::uuid = auth.uid()' },
  playlist_tracks: { column: 'playlist_id', rule: 'app.can_read_playlist($1::uuid)' },
}

interface Binding {
  id: number
  event: string
  table: string
  filterText: string | undefined
  filter: { column: string; value: string } | null
}

interface Channel {
  topic: string
  joinRef: string | null
  caller: Caller
  bindings: Binding[]
}

interface Connection {
  socket: WebSocket
  /** Whether the client speaks the array form of the protocol (version 2) or the object form (version 1). */
  arrays: boolean
  channels: Map<string, Channel>
}

interface Change {
  id: string
  table_name: string
  type: 'INSERT' | 'UPDATE' | 'DELETE'
  record: Record<string, unknown> | null
  old_record: Record<string, unknown> | null
  commit_timestamp: Date
}

type Message = [string | null, string | null, string, string, unknown]

/** What one drain learnt of each subscriber's access, so that a burst of changes asks once. */
interface Seen {
  /** By session and table: the keys of the batch's rows the subscriber may read. */
  rows: Map<string, Promise<Set<string>>>
  /** By session, table and the old record's deciding value: whether the subscriber hears of a delete. */
  deleted: Map<string, Promise<boolean>>
  /** By table: the keys of the batch's rows that still exist. */
  existing: Map<string, Promise<Set<string>>>
}

export class RealtimeServer {
  private readonly wss = new WebSocketServer({ noServer: true, maxPayload: 1024 * 1024 })
  private readonly connections = new Set<Connection>()
  private nextBindingId = 1
  private queue: Promise<void> = Promise.resolve()
  private drainQueued = false
  private unlisten: (() => Promise<void>) | null = null

  constructor(private readonly ctx: Context) {}

  async start(server: Server, audience: Audience): Promise<void> {
    server.on('upgrade', (req: IncomingMessage, socket: Duplex, head: Buffer) => {
      // Browsers let any page open a websocket anywhere: the socket is held to the same audience as requests.
      const refused = outsider(req, audience)
      if (refused) {
        const body = String(refused.body)
        const reason = refused.status === 421 ? 'Misdirected Request' : 'Forbidden'
        socket.end(`HTTP/1.1 ${refused.status} ${reason}\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`)
        return
      }
      const url = new URL(req.url ?? '/', 'http://127.0.0.1')
      if (url.pathname !== '/realtime/v1/websocket' || url.searchParams.get('apikey') !== this.ctx.anonKey) {
        socket.end('HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n\r\n')
        return
      }
      const arrays = (url.searchParams.get('vsn') ?? '1.0.0') === '2.0.0'
      this.wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws, arrays))
    })
    this.unlisten = await this.ctx.db.listen('realtime_changes', () => {
      // Changes are handled one after another so that subscribers see them in commit order. One drain
      // takes every change stored so far, so a statement that changes a thousand rows (and notifies a
      // thousand times) is one drain, not a thousand.
      if (this.drainQueued) return
      this.drainQueued = true
      this.queue = this.queue
        .then(() => {
          this.drainQueued = false
          return this.drain()
        })
        .catch((err) => this.ctx.log(`realtime: ${String(err)}`))
    })
  }

  async stop(): Promise<void> {
    await this.unlisten?.()
    for (const c of this.connections) c.socket.terminate()
    this.wss.close()
    await this.queue
  }

  private accept(socket: WebSocket, arrays: boolean): void {
    const conn: Connection = { socket, arrays, channels: new Map() }
    this.connections.add(conn)
    socket.on('close', () => this.connections.delete(conn))
    socket.on('message', (data, isBinary) => {
      if (isBinary) return
      let parsed: unknown
      try {
        parsed = JSON.parse(data.toString())
      } catch {
        return
      }
      const msg = this.decode(parsed)
      if (msg) this.handle(conn, msg)
    })
  }

  private decode(raw: unknown): Message | null {
    if (Array.isArray(raw) && raw.length === 5 && typeof raw[2] === 'string' && typeof raw[3] === 'string') return raw as Message
    if (typeof raw === 'object' && raw !== null) {
      const o = raw as Record<string, unknown>
      if (typeof o.topic === 'string' && typeof o.event === 'string') {
        return [(o.join_ref as string) ?? null, (o.ref as string) ?? null, o.topic, o.event, o.payload]
      }
    }
    return null
  }

  private send(conn: Connection, msg: Message): void {
    if (conn.socket.readyState !== conn.socket.OPEN) return
    const [join_ref, ref, topic, event, payload] = msg
    conn.socket.send(JSON.stringify(conn.arrays ? msg : { join_ref, ref, topic, event, payload }))
  }

  private reply(conn: Connection, msg: Message, status: 'ok' | 'error', response: unknown): void {
    this.send(conn, [msg[0], msg[1], msg[2], 'phx_reply', { status, response }])
  }

  private handle(conn: Connection, msg: Message): void {
    const [joinRef, , topic, event, payload] = msg
    if (topic === 'phoenix' && event === 'heartbeat') return this.reply(conn, msg, 'ok', {})
    if (event === 'phx_join') return this.join(conn, msg)
    const channel = conn.channels.get(topic)
    if (event === 'phx_leave') {
      conn.channels.delete(topic)
      this.reply(conn, msg, 'ok', {})
      this.send(conn, [joinRef, joinRef, topic, 'phx_close', {}])
      return
    }
    if (!channel) return this.reply(conn, msg, 'error', { reason: 'unmatched topic' })
    if (event === 'access_token') {
      const token = (payload as { access_token?: unknown })?.access_token
      const checked = typeof token === 'string' ? checkToken(this.ctx, token) : null
      if (checked?.ok) channel.caller = checked.caller
      else return this.closeChannel(conn, channel, 'Invalid token')
      return this.reply(conn, msg, 'ok', {})
    }
    this.reply(conn, msg, 'ok', {})
  }

  private join(conn: Connection, msg: Message): void {
    const [joinRef, , topic, , payload] = msg
    const p = (payload ?? {}) as { access_token?: unknown; config?: { postgres_changes?: unknown } }
    if (!topic.startsWith('realtime:')) return this.reply(conn, msg, 'error', { reason: 'Topics must begin with "realtime:"' })
    let caller: Caller = { role: 'anon' }
    if (typeof p.access_token === 'string') {
      const checked = checkToken(this.ctx, p.access_token)
      if (!checked.ok) return this.reply(conn, msg, 'error', { reason: checked.reason === 'expired' ? 'Token has expired' : 'Invalid token' })
      caller = checked.caller
    }
    const requested = Array.isArray(p.config?.postgres_changes) ? (p.config!.postgres_changes as Record<string, unknown>[]) : []
    const bindings: Binding[] = []
    for (const r of requested) {
      const binding = this.binding(r)
      if (typeof binding === 'string') return this.reply(conn, msg, 'error', { reason: binding })
      bindings.push(binding)
    }
    // A channel hears of changes committed after it joined. A server tells of a commit only some time
    // after it, so what is stored by then is sent out first, to the channels that were there.
    this.queue = this.queue
      .then(() => this.drain())
      .catch((err) => this.ctx.log(`realtime: ${String(err)}`))
      .then(() => {
        conn.channels.set(topic, { topic, joinRef, caller, bindings })
        this.reply(conn, msg, 'ok', {
          postgres_changes: bindings.map((b) => ({ id: b.id, event: b.event, schema: 'public', table: b.table, ...(b.filterText ? { filter: b.filterText } : {}) })),
        })
        if (bindings.length) {
          this.send(conn, [joinRef, null, topic, 'system', { message: 'Subscribed to PostgreSQL', status: 'ok', extension: 'postgres_changes', channel: topic.slice(9) }])
        }
      })
  }

  private binding(r: Record<string, unknown>): Binding | string {
    const event = typeof r.event === 'string' ? r.event.toUpperCase() : ''
    const table = r.table
    const unable = `Unable to subscribe to changes with given parameters. Please check Realtime is enabled for the given connect parameters: [schema: ${String(r.schema)}, table: ${String(table)}, filters: ${String(r.filter ?? '')}]`
    if (!EVENTS.has(event) || r.schema !== 'public' || typeof table !== 'string' || !this.ctx.db.catalog.published.has(table)) return unable
    let filter: Binding['filter'] = null
    const filterText = typeof r.filter === 'string' && r.filter !== '' ? r.filter : undefined
    if (filterText !== undefined) {
      const m = /^([A-Za-z_][A-Za-z0-9_]*)=eq\.(.*)$/s.exec(filterText)
      if (!m || !this.ctx.db.catalog.tables.get(table)!.columns.has(m[1]!)) return unable
      filter = { column: m[1]!, value: m[2]! }
    }
    return { id: this.nextBindingId++, event: typeof r.event === 'string' ? r.event : event, table, filterText, filter }
  }

  private closeChannel(conn: Connection, channel: Channel, message: string): void {
    this.send(conn, [channel.joinRef, null, channel.topic, 'system', { message, status: 'error', extension: 'system', channel: channel.topic.slice(9) }])
    this.send(conn, [channel.joinRef, channel.joinRef, channel.topic, 'phx_close', {}])
    conn.channels.delete(channel.topic)
  }

  private async drain(): Promise<void> {
    const changes = await this.ctx.db.admin(async (tx) => (await tx.query<Change>(`delete from realtime.changes returning *`)).rows)
    changes.sort((a, b) => Number(a.id) - Number(b.id))
    const seen: Seen = { rows: new Map(), deleted: new Map(), existing: new Map() }
    for (const change of changes) await this.deliver(change, changes, seen)
  }

  private async deliver(change: Change, batch: Change[], seen: Seen): Promise<void> {
    const relation = this.ctx.db.catalog.tables.get(change.table_name)
    if (!relation) return
    const pkOnly = (row: Record<string, unknown> | null) =>
      row ? Object.fromEntries(relation.primaryKey.map((k) => [k, row[k]])) : null
    const row = change.type === 'DELETE' ? change.old_record : change.record
    if (!row) return
    const columns = [...relation.columns.values()].map((c) => ({ name: c.name, type: c.udt }))
    for (const conn of this.connections) {
      for (const channel of conn.channels.values()) {
        const matched = channel.bindings.filter(
          (b) =>
            b.table === change.table_name &&
            (b.event === '*' || b.event.toUpperCase() === change.type) &&
            (!b.filter || String(row[b.filter.column] ?? '') === b.filter.value),
        )
        if (!matched.length) continue
        const exp = channel.caller.role === 'authenticated' ? Number(channel.caller.claims.exp) : Infinity
        if (exp <= this.ctx.clock.nowSeconds()) {
          this.closeChannel(conn, channel, 'Token has expired')
          continue
        }
        // A row already gone again when its change is delivered (a later statement removed it) is
        // judged as its delete is, by the record, so that the subscriber still hears it came.
        const visible = change.type === 'DELETE'
          ? await this.sawDeleted(channel.caller, change.table_name, row, seen)
          : (await this.visible(channel.caller, change.table_name, relation.primaryKey, row, batch, seen)) ||
            ((await this.gone(change.table_name, relation.primaryKey, row, batch, seen)) &&
              (await this.sawDeleted(channel.caller, change.table_name, row, seen)))
        if (!visible) continue
        const data: Record<string, unknown> = {
          schema: 'public',
          table: change.table_name,
          commit_timestamp: new Date(change.commit_timestamp).toISOString(),
          type: change.type,
          columns,
          errors: null,
        }
        if (change.type !== 'DELETE') data.record = change.record
        if (change.type !== 'INSERT') data.old_record = pkOnly(change.old_record)
        this.send(conn, [null, null, channel.topic, 'postgres_changes', { ids: matched.map((b) => b.id), data }])
      }
    }
  }

  private async sawDeleted(caller: Caller, table: string, old: Record<string, unknown>, seen: Seen): Promise<boolean> {
    const audience = DELETE_AUDIENCE[table]
    const value = old[audience?.column ?? '']
    if (caller.role !== 'authenticated' || !audience || typeof value !== 'string') return false
    // The restrictive rule of every table holds here too: a signed-out session or one short of its second factor hears nothing.
    const cacheKey = `${caller.userId}\u0000${String(caller.claims.session_id)}\u0000${table}\u0000${value}`
    let readable = seen.deleted.get(cacheKey)
    if (!readable) {
      readable = this.ctx.db.as(caller, async (tx) =>
        (await tx.query<{ ok: boolean }>(`select (select app.token_current()) and (${audience.rule}) as ok`, [value])).rows[0]?.ok === true,
      )
      seen.deleted.set(cacheKey, readable)
    }
    return readable
  }

  private async gone(table: string, primaryKey: string[], row: Record<string, unknown>, batch: Change[], seen: Seen): Promise<boolean> {
    if (primaryKey.length !== 1) return false
    const key = primaryKey[0]!
    let existing = seen.existing.get(table)
    if (!existing) {
      existing = this.ctx.db.admin((tx) => this.presentKeys(tx, table, key, batch))
      seen.existing.set(table, existing)
    }
    return !(await existing).has(String(row[key]))
  }

  private async visible(
    caller: Caller, table: string, primaryKey: string[], row: Record<string, unknown>, batch: Change[], seen: Seen,
  ): Promise<boolean> {
    if (caller.role !== 'authenticated') return false
    if (primaryKey.length !== 1) {
      const where = primaryKey.map((k, i) => `${quoteIdent(k)}::text = $${i + 1}`).join(' and ')
      return this.ctx.db.as(caller, async (tx) => (await tx.query(`select 1 from public.${quoteIdent(table)} where ${where}`, primaryKey.map((k) => String(row[k])))).rows.length > 0)
    }
    // The rows of one table that one subscriber may read are looked up once for the whole batch.
    const key = primaryKey[0]!
    // Per session, not per user: a session that has not passed the user's second factor sees nothing.
    const cacheKey = `${caller.userId}\u0000${String(caller.claims.session_id)}\u0000${table}`
    let visible = seen.rows.get(cacheKey)
    if (!visible) {
      visible = this.ctx.db.as(caller, (tx) => this.presentKeys(tx, table, key, batch))
      seen.rows.set(cacheKey, visible)
    }
    return (await visible).has(String(row[key]))
  }

  /** The keys of the batch's inserted and updated rows of `table` that `tx` finds. */
  private async presentKeys(tx: Tx, table: string, key: string, batch: Change[]): Promise<Set<string>> {
    const ids = [...new Set(batch.filter((c) => c.table_name === table && c.type !== 'DELETE' && c.record).map((c) => String(c.record![key])))]
    // Compared in the key's own type (a name from the catalog), so the lookup uses the key's index.
    const type = this.ctx.db.catalog.tables.get(table)!.columns.get(key)!.type
    const found = await tx.query<{ k: string }>(`select ${quoteIdent(key)}::text as k from public.${quoteIdent(table)} where ${quoteIdent(key)} = any($1::${type}[])`, [ids])
    return new Set(found.rows.map((r) => r.k))
  }
}
