// The local copy of the library: the signed-in user's last good answer of each library read, kept
// on this computer by the native side (one owner-only file per read in the user's private data
// folder, removed at sign-out). The pages show it at once and read the backend behind it.
//
// What is kept: the own tracks, the tracks shared with the user, the playlists and each playlist
// with its tracks, the own profile and home's sections. Nothing else (settings, analytics, other
// people's profiles), and never key material: the pages hold none.
//
// Each kept answer is one entry {v, at, data}, `at` being when the backend gave it. A long list (the
// own tracks) is written in parts, its first rows alone in the first part, so a start with 100,000
// tracks decodes a hundred rows before it shows them; parts carry their head's `at`, so a head and
// parts of different writes never mix.
import { invokeNative, writeLibraryCopy } from "../native";
import { applyForgets, type Forget } from "./writes";

export interface Kept<T> {
  data: T;
  // When the backend gave this answer, ms since 1970.
  at: number;
}

const version = 1;
// The first part holds what the first window shows; the others this many rows each.
export const firstPartRows = 100;
export const partRows = 5_000;
// A list is written in parts from this length on.
const partedFrom = 2 * firstPartRows;
const forgetsKey = "forgotten";
const forgetsKept = 500;

const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

// The entry of a cached read, or null when the read is not kept.
export function copyKeyOf(name: string, deps: readonly unknown[]): string | null {
  switch (name) {
    case "tracks":
    case "home":
    case "playlists":
    case "profile":
    case "shared":
      return deps.length === 0 ? name : null;
    case "playlist": {
      const [id] = deps;
      return deps.length === 1 && typeof id === "string" && uuid.test(id) ? `playlist-${id.toLowerCase()}` : null;
    }
    default:
      return null;
  }
}

const partKey = (key: string, index: number) => `${key}-p${index}`;

interface Head {
  v: number;
  at: number;
  data?: unknown;
  // A list in parts: how many, how many rows in all, and the columns of columnar parts.
  parts?: number;
  total?: number;
  columns?: string[] | null;
}

interface Part {
  v: number;
  at: number;
  rows: unknown[];
}

// --- the list format ---

// The columns every row shares in the same order, or null when the rows are not all alike.
export function sharedColumns(rows: readonly unknown[]): string[] | null {
  const first = rows[0];
  if (!first || typeof first !== "object" || Array.isArray(first)) return null;
  const columns = Object.keys(first);
  for (const row of rows) {
    if (!row || typeof row !== "object" || Array.isArray(row)) return null;
    const keys = Object.keys(row);
    if (keys.length !== columns.length) return null;
    for (let i = 0; i < keys.length; i++) if (keys[i] !== columns[i]) return null;
  }
  return columns;
}

export function encodeRows(rows: readonly unknown[], columns: string[] | null): unknown[] {
  if (!columns) return rows as unknown[];
  return rows.map((row) => columns.map((c) => (row as Record<string, unknown>)[c]));
}

export function decodeRows(rows: unknown[], columns: string[] | null | undefined): unknown[] {
  if (!columns) return rows;
  return rows.map((values) => {
    const row: Record<string, unknown> = {};
    const list = values as unknown[];
    for (let i = 0; i < columns.length; i++) row[columns[i]!] = list[i];
    return row;
  });
}

// The entries one answer is written as: [key, value] pairs, the head last. A part's value is made
// only when it is written, so a long list is never held twice over, as rows and as values.
export function entriesOf(key: string, data: unknown, at: number): [string, () => unknown][] {
  if (!Array.isArray(data) || data.length < partedFrom) return [[key, () => ({ v: version, at, data }) satisfies Head]];
  const columns = sharedColumns(data);
  const starts = [0];
  for (let from = firstPartRows; from < data.length; from += partRows) starts.push(from);
  const parts: [string, () => unknown][] = starts.map((from, i) => [
    partKey(key, i),
    () => ({ v: version, at, rows: encodeRows(data.slice(from, i === 0 ? firstPartRows : from + partRows), columns) }) satisfies Part,
  ]);
  return [...parts, [key, () => ({ v: version, at, parts: starts.length, total: data.length, columns }) satisfies Head]];
}

// --- the native side ---

// Entries read ahead at a start, before the page that shows them has loaded: each stands until a
// write or removal of its key, or the copy is cleared.
const readAhead = new Map<string, Promise<unknown>>();
const aheadSlot = (userId: string, key: string) => `${userId}:${key}`;

async function readEntry(userId: string, key: string): Promise<unknown> {
  const ahead = readAhead.get(aheadSlot(userId, key));
  return ahead ?? readEntryNow(userId, key);
}

// The entries a start's first page shows, in the order it shows them: its answer, then a long
// list's first part, and the removals that apply to them.
export function readAheadOf(userId: string, keys: readonly string[]): void {
  for (const key of [...keys.flatMap((k) => [k, partKey(k, 0)]), forgetsKey]) {
    const slot = aheadSlot(userId, key);
    if (!readAhead.has(slot)) readAhead.set(slot, readEntryNow(userId, key));
  }
}

async function readEntryNow(userId: string, key: string): Promise<unknown> {
  let bytes: ArrayBuffer | null;
  try {
    bytes = await invokeNative("library_cache_read", { userId, key });
  } catch {
    return null;
  }
  if (!bytes) return null;
  try {
    return JSON.parse(new TextDecoder().decode(bytes));
  } catch {
    return null;
  }
}

const isHead = (v: unknown): v is Head => !!v && typeof v === "object" && (v as Head).v === version && typeof (v as Head).at === "number";
const isPart = (v: unknown, at: number): v is Part =>
  !!v && typeof v === "object" && (v as Part).v === version && (v as Part).at === at && Array.isArray((v as Part).rows);

// How many parts each list was last written or read with, to remove the ones a shorter list leaves.
const partsWritten = new Map<string, number>();

// --- forgets ---

let forgets: { userId: string; list: Forget[] } | null = null;

async function forgetsOf(userId: string): Promise<Forget[]> {
  if (forgets?.userId === userId) return forgets.list;
  const head = await readEntry(userId, forgetsKey);
  const list = isHead(head) && Array.isArray(head.data) ? (head.data as Forget[]).filter((f) => f && typeof f.id === "string" && typeof f.at === "number") : [];
  if (forgets?.userId !== userId) forgets = { userId, list };
  return forgets.list;
}

// Remembers removals the backend took, so no kept answer older than them shows what they removed.
export async function rememberForgets(userId: string, added: Forget[]): Promise<void> {
  if (added.length === 0) return;
  const list = [...(await forgetsOf(userId)), ...added].slice(-forgetsKept);
  forgets = { userId, list };
  enqueue(userId, forgetsKey, list, Date.now());
}

// --- reading ---

// The kept answer, or null. For a list in parts, `onFirst` gets its first rows and its length
// before the rest is read.
export async function readKept<T>(userId: string, key: string, onFirst?: (rows: unknown[], total: number) => void): Promise<Kept<T> | null> {
  const [head, forgotten] = await Promise.all([readEntry(userId, key), forgetsOf(userId)]);
  if (!isHead(head)) return null;
  const shown = (data: unknown) => applyForgets(key, data, head.at, forgotten) as T | null;
  if (head.parts === undefined) {
    const data = shown(head.data);
    return data === null ? null : { data, at: head.at };
  }
  const count = head.parts;
  if (!Number.isInteger(count) || count < 1 || count > 10_000) return null;
  partsWritten.set(`${userId}:${key}`, count);
  const first = await readEntry(userId, partKey(key, 0));
  if (!isPart(first, head.at)) return null;
  if (onFirst && count > 1) {
    const rows = shown(decodeRows(first.rows, head.columns)) as unknown[] | null;
    if (rows) onFirst(rows, head.total ?? rows.length);
  }
  const rows: unknown[] = decodeRows(first.rows, head.columns);
  // The next part is read while one is decoded; all of them at once would hold the whole list as
  // bytes, text and values beside its rows.
  let next = count > 1 ? readEntry(userId, partKey(key, 1)) : null;
  for (let i = 1; i < count; i++) {
    const part = await next;
    next = i + 1 < count ? readEntry(userId, partKey(key, i + 1)) : null;
    if (!isPart(part, head.at)) return null;
    for (const row of decodeRows(part.rows, head.columns)) rows.push(row);
  }
  const data = shown(rows);
  return data === null ? null : { data, at: head.at };
}

// The user's name as the kept home page or profile last had it, or null.
export async function keptUsername(userId: string): Promise<string | null> {
  for (const key of ["home", "profile"]) {
    const kept = await readKept<{ username?: unknown; profile?: { username?: unknown } | null }>(userId, key).catch(() => null);
    const name = key === "home" ? kept?.data?.profile?.username : kept?.data?.username;
    if (typeof name === "string" && name !== "") return name;
  }
  return null;
}

// --- writing ---

// Writes run one after another; a newer answer for a key replaces one still waiting.
const waiting = new Map<string, { userId: string; data: unknown; at: number }>();
let chain: Promise<void> = Promise.resolve();
let generation = 0;

function enqueue(userId: string, key: string, data: unknown, at: number) {
  const slot = `${userId}:${key}`;
  const queued = waiting.has(slot);
  waiting.set(slot, { userId, data, at });
  if (queued) return;
  const started = generation;
  chain = chain
    .then(async () => {
      const job = waiting.get(slot);
      waiting.delete(slot);
      if (!job || started !== generation) return;
      await writeNow(job.userId, key, job.data, job.at);
    })
    .catch(() => {
      // A copy that could not be written is only older; the next good read writes it again.
    });
}

const encoder = new TextEncoder();

async function writeNow(userId: string, key: string, data: unknown, at: number) {
  const entries = entriesOf(key, data, at);
  for (const [entryKey, value] of entries) {
    readAhead.delete(aheadSlot(userId, entryKey));
    // Each part's text is made just before it is sent, so one list is never held twice as text.
    await writeLibraryCopy(userId, entryKey, encoder.encode(JSON.stringify(value())));
    // Long lists give the page its turn between parts.
    if (entries.length > 1) await new Promise((r) => setTimeout(r, 0));
  }
  const slot = `${userId}:${key}`;
  const parts = entries.length > 1 ? entries.length - 1 : 0;
  const before = partsWritten.get(slot) ?? 0;
  partsWritten.set(slot, parts);
  for (let i = parts; i < before; i++) {
    readAhead.delete(aheadSlot(userId, partKey(key, i)));
    await invokeNative("library_cache_remove", { userId, key: partKey(key, i) }).catch(() => null);
  }
}

// Keeps an answer the backend just gave.
export function keep(userId: string, key: string, data: unknown, at = Date.now()): void {
  enqueue(userId, key, data, at);
}

// Drops one kept answer (its parts stay unlisted until the next write or the sign-out).
export function drop(userId: string, key: string): void {
  waiting.delete(`${userId}:${key}`);
  readAhead.delete(aheadSlot(userId, key));
  chain = chain.then(() => invokeNative("library_cache_remove", { userId, key }).then(() => undefined)).catch(() => {});
}

// Everyone's copy goes: at sign-out, and at a start nobody is signed in to.
export function clearKept(): Promise<void> {
  generation++;
  waiting.clear();
  partsWritten.clear();
  readAhead.clear();
  forgets = null;
  const cleared = chain.then(() => invokeNative("library_cache_clear", { userId: null }).then(() => undefined));
  chain = cleared.catch(() => {});
  return chain;
}

// Every write asked for so far has been tried; for tests and for a sign-out that must wait.
export function settled(): Promise<void> {
  return chain;
}
