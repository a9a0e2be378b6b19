// Reads the query-string language of the REST interface into a small tree. Nothing here touches SQL:
// names are checked against the catalog and values bound when the tree is turned into a statement.

export class QueryError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly details: string | null = null,
    readonly hint: string | null = null,
  ) {
    super(message)
  }
}

export type SelectItem =
  | { kind: 'star' }
  | { kind: 'column'; name: string; alias: string }
  | { kind: 'embed'; relation: string; alias: string; items: SelectItem[] }

export type Operator = 'eq' | 'neq' | 'gt' | 'gte' | 'lt' | 'lte' | 'like' | 'ilike' | 'is' | 'in'

export interface Filter {
  column: string
  op: Operator
  negate: boolean
  /** One value, or the list of an "in" filter; null stands for an unquoted null in a list. */
  value: string | (string | null)[]
}

export interface OrderTerm {
  column: string
  descending: boolean
  nulls: 'first' | 'last' | null
}

export interface Query {
  select: SelectItem[]
  filters: Filter[]
  order: OrderTerm[]
  limit: number | null
  offset: number
  onConflict: string[] | null
  columns: string[] | null
}

const RESERVED = new Set(['select', 'order', 'limit', 'offset', 'on_conflict', 'columns'])
const OPERATORS = new Set<Operator>(['eq', 'neq', 'gt', 'gte', 'lt', 'lte', 'like', 'ilike', 'is', 'in'])
const NAME = /^[A-Za-z_][A-Za-z0-9_]*$/

function checkName(name: string, what: string): string {
  if (!NAME.test(name)) throw new QueryError(400, 'PGRST100', `"failed to parse ${what}" (${name})`)
  return name
}

export function parseSelect(text: string): SelectItem[] {
  let pos = 0
  const items = parseItems()
  if (pos !== text.length) fail()
  return items

  function fail(): never {
    throw new QueryError(400, 'PGRST100', `"failed to parse select parameter (${text})" (line 1, column ${pos + 1})`)
  }

  function parseItems(): SelectItem[] {
    const out: SelectItem[] = []
    for (;;) {
      out.push(parseItem())
      if (text[pos] === ',') {
        pos++
        continue
      }
      return out
    }
  }

  function word(): string {
    const start = pos
    while (pos < text.length && /[A-Za-z0-9_*]/.test(text[pos]!)) pos++
    if (pos === start) fail()
    return text.slice(start, pos)
  }

  function parseItem(): SelectItem {
    let first = word()
    if (first === '*') return { kind: 'star' }
    let alias: string | null = null
    if (text[pos] === ':' && text[pos + 1] !== ':') {
      pos++
      alias = first
      first = word()
    }
    if (!NAME.test(first) || (alias !== null && !NAME.test(alias))) fail()
    if (text[pos] === '(') {
      pos++
      const items = text[pos] === ')' ? [] : parseItems()
      if (text[pos] !== ')') fail()
      pos++
      return { kind: 'embed', relation: first, alias: alias ?? first, items }
    }
    if (text[pos] === ':' || text[pos] === '-' || text[pos] === '!') fail()
    return { kind: 'column', name: first, alias: alias ?? first }
  }
}

function parseList(text: string): (string | null)[] {
  if (!text.startsWith('(') || !text.endsWith(')')) throw new QueryError(400, 'PGRST100', `"failed to parse filter (in.${text})"`)
  const body = text.slice(1, -1)
  const out: (string | null)[] = []
  let i = 0
  if (body === '') return out
  while (i <= body.length) {
    if (body[i] === '"') {
      let value = ''
      i++
      while (i < body.length && body[i] !== '"') {
        if (body[i] === '\\' && i + 1 < body.length) i++
        value += body[i]
        i++
      }
      if (body[i] !== '"') throw new QueryError(400, 'PGRST100', `"failed to parse filter (in.${text})"`)
      i++
      out.push(value)
    } else {
      let end = body.indexOf(',', i)
      if (end < 0) end = body.length
      const raw = body.slice(i, end)
      out.push(raw === 'null' ? null : raw)
      i = end
    }
    if (i === body.length) break
    if (body[i] !== ',') throw new QueryError(400, 'PGRST100', `"failed to parse filter (in.${text})"`)
    i++
  }
  return out
}

function parseFilter(column: string, raw: string): Filter {
  let rest = raw
  let negate = false
  if (rest.startsWith('not.')) {
    negate = true
    rest = rest.slice(4)
  }
  const dot = rest.indexOf('.')
  const op = (dot < 0 ? rest : rest.slice(0, dot)) as Operator
  if (dot < 0 || !OPERATORS.has(op)) {
    throw new QueryError(400, 'PGRST100', `"failed to parse filter (${raw})" (line 1, column 1)`, null, 'The stand-in understands eq, neq, gt, gte, lt, lte, like, ilike, is and in')
  }
  const operand = rest.slice(dot + 1)
  if (op === 'in') return { column, op, negate, value: parseList(operand) }
  if (op === 'is' && !['null', 'true', 'false', 'unknown'].includes(operand.toLowerCase())) {
    throw new QueryError(400, 'PGRST100', `"failed to parse filter (${raw})"`)
  }
  return { column, op, negate, value: operand }
}

function parseOrder(text: string): OrderTerm[] {
  return text.split(',').map((term) => {
    const parts = term.split('.')
    const column = checkName(parts[0] ?? '', 'order')
    let descending = false
    let nulls: OrderTerm['nulls'] = null
    for (const p of parts.slice(1)) {
      if (p === 'asc') descending = false
      else if (p === 'desc') descending = true
      else if (p === 'nullsfirst') nulls = 'first'
      else if (p === 'nullslast') nulls = 'last'
      else throw new QueryError(400, 'PGRST100', `"failed to parse order (${text})"`)
    }
    return { column, descending, nulls }
  })
}

function parseCount(name: string, text: string | null): number | null {
  if (text === null) return null
  if (!/^\d+$/.test(text)) throw new QueryError(400, 'PGRST100', `"failed to parse ${name} parameter (${text})"`)
  return Number(text)
}

function parseColumnList(text: string, what: string): string[] {
  return text.split(',').map((c) => checkName(c.replace(/^"(.*)"$/, '$1'), what))
}

export function parseQuery(params: URLSearchParams): Query {
  const filters: Filter[] = []
  for (const [key, value] of params) {
    if (RESERVED.has(key) || key === 'apikey') continue
    if (key.includes('.')) {
      throw new QueryError(400, 'PGRST100', `Filters on embedded resources (${key}) are not available on this server`)
    }
    if (key === 'or' || key === 'and' || key === 'not') {
      throw new QueryError(400, 'PGRST100', `Logical filters (${key}) are not available on this server`)
    }
    filters.push(parseFilter(checkName(key, 'filter'), value))
  }
  const select = params.get('select')
  const onConflict = params.get('on_conflict')
  const columns = params.get('columns')
  return {
    select: select === null || select === '' ? [{ kind: 'star' }] : parseSelect(select),
    filters,
    order: params.get('order') ? parseOrder(params.get('order')!) : [],
    limit: parseCount('limit', params.get('limit')),
    offset: parseCount('offset', params.get('offset')) ?? 0,
    onConflict: onConflict ? parseColumnList(onConflict, 'on_conflict') : null,
    columns: columns ? parseColumnList(columns, 'columns') : null,
  }
}

export interface Preferences {
  representation: boolean
  count: boolean
  resolution: 'merge' | 'ignore' | null
  missingDefault: boolean
}

export function parsePrefer(header: string | undefined): Preferences {
  const prefs: Preferences = { representation: false, count: false, resolution: null, missingDefault: false }
  for (const raw of (header ?? '').split(',')) {
    const p = raw.trim()
    if (p === 'return=representation') prefs.representation = true
    else if (p === 'return=minimal' || p === 'return=headers-only') prefs.representation = false
    else if (/^count=(exact|planned|estimated)$/.test(p)) prefs.count = true
    else if (p === 'resolution=merge-duplicates') prefs.resolution = 'merge'
    else if (p === 'resolution=ignore-duplicates') prefs.resolution = 'ignore'
    else if (p === 'missing=default') prefs.missingDefault = true
  }
  return prefs
}
