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
import { JsonBytes } from "./jsonBytes";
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
  // The parts' rows as written, SHA-256 over each part's rows text (hex, one after another): an
  // answer whose rows are the same again renews the head alone.
  digest?: string;
  // When the parts were written, if earlier than the head (their rows were the same since).
  partsAt?: number;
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
  // Walked without a list of keys per row: 100,000 rows would make as many lists.
  for (const row of rows) {
    if (!row || typeof row !== "object" || Array.isArray(row) || Object.getPrototypeOf(row) !== Object.prototype) return null;
    let i = 0;
    for (const key in row) if (key !== columns[i++]) return null;
    if (i !== columns.length) return null;
  }
  return columns;
}

// Decodes value lists into rows in `into`. JSON.parse makes each row its own copy of a text that
// many rows repeat (an artist, an album), which the backend's reader holds once: a column's texts
// are held once too, until the column turns out to be mostly distinct (ids, titles), when it is
// let go.
export function rowDecoder(columns: string[] | null | undefined): (rows: unknown[], into: unknown[]) => void {
  if (!columns) return (rows, into) => rows.forEach((row) => into.push(row));
  const texts: (Map<string, string> | null)[] = columns.map(() => new Map());
  let decoded = 0;
  return (rows, into) => {
    for (const values of rows) {
      const row: Record<string, unknown> = {};
      const list = values as unknown[];
      decoded++;
      for (let i = 0; i < columns.length; i++) {
        let value = list[i];
        const seen = texts[i];
        if (seen && typeof value === "string") {
          const first = seen.get(value);
          if (first !== undefined) value = first;
          else if (seen.size >= sharedTextsUpTo && seen.size * 2 > decoded) texts[i] = null;
          else seen.set(value, value);
        }
        row[columns[i]!] = value;
      }
      into.push(row);
    }
  };
}

const sharedTextsUpTo = 1_000;

// A list in parts, as it is written: the columns of its rows, its parts' writers (each puts its
// entry's JSON into the buffer given only when it is written, so a long list is never held twice
// over, as rows and as text, and answers where in that text the rows begin).
interface ListEntries {
  columns: string[] | null;
  parts: [string, (out: JsonBytes, at: number) => number][];
}

function listEntries(key: string, data: readonly unknown[]): ListEntries {
  const columns = sharedColumns(data);
  const starts = [0];
  for (let from = firstPartRows; from < data.length; from += partRows) starts.push(from);
  return {
    columns,
    parts: starts.map((from, i) => [
      partKey(key, i),
      (out, at) => writePart(out, at, data, from, Math.min(data.length, i === 0 ? firstPartRows : from + partRows), columns),
    ]),
  };
}

const isParted = (data: unknown): data is unknown[] => Array.isArray(data) && data.length >= partedFrom;

// A part as JSON.stringify writes {v, at, rows}, its rows as value lists in the columns' order,
// without making those lists. Answers where the rows begin.
function writePart(out: JsonBytes, at: number, data: readonly unknown[], from: number, to: number, columns: string[] | null): number {
  out.raw('{"v":').value(version).raw(',"at":').value(at).raw(',"rows":');
  const rowsFrom = out.view().length;
  out.raw("[");
  for (let i = from; i < to; i++) {
    if (i > from) out.raw(",");
    if (!columns) {
      out.value(data[i]);
      continue;
    }
    const row = data[i] as Record<string, unknown>;
    out.raw("[");
    for (let c = 0; c < columns.length; c++) {
      if (c > 0) out.raw(",");
      out.value(row[columns[c]!]);
    }
    out.raw("]");
  }
  out.raw("]}");
  return rowsFrom;
}

async function sha256Hex(bytes: Uint8Array<ArrayBuffer>): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  let hex = "";
  for (const byte of digest) hex += byte.toString(16).padStart(2, "0");
  return hex;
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
// When a head's parts were written.
const partsAtOf = (head: Head) => (typeof head.partsAt === "number" ? head.partsAt : head.at);
const isPart = (v: unknown, at: number): v is Part =>
  !!v && typeof v === "object" && (v as Part).v === version && (v as Part).at === at && Array.isArray((v as Part).rows);

// How many parts each list was last written or read with, to remove the ones a shorter list leaves.
const partsWritten = new Map<string, number>();

// What each list's parts on disk hold, as their head said or as they were last written: an answer
// with the same rows is not written again.
interface Stored {
  digest: string;
  partsAt: number;
  total: number;
  columns: string[] | null;
}
const storedLists = new Map<string, Stored>();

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
// before the rest is read, and the rest is no longer read once `stop` says so (null then).
export async function readKept<T>(
  userId: string,
  key: string,
  onFirst?: (rows: unknown[], total: number) => void,
  stop?: () => boolean,
): Promise<Kept<T> | null> {
  const started = generation;
  const [head, forgotten] = await Promise.all([readEntry(userId, key), forgetsOf(userId)]);
  if (!isHead(head)) return null;
  const shown = (data: unknown) => applyForgets(key, data, head.at, forgotten) as T | null;
  if (head.parts === undefined) {
    const data = shown(head.data);
    return data === null ? null : { data, at: head.at };
  }
  const count = head.parts;
  if (!Number.isInteger(count) || count < 1 || count > 10_000) return null;
  const slot = `${userId}:${key}`;
  partsWritten.set(slot, count);
  const first = await readEntry(userId, partKey(key, 0));
  const partsAt = partsAtOf(head);
  // A write that stopped part way has replaced the first part: the list on disk is not the head's.
  storedLists.delete(slot);
  if (!isPart(first, partsAt)) return null;
  if (started === generation && typeof head.digest === "string" && typeof head.total === "number" && head.columns !== undefined) {
    storedLists.set(slot, { digest: head.digest, partsAt, total: head.total, columns: head.columns });
  }
  const decode = rowDecoder(head.columns);
  const rows: unknown[] = [];
  decode(first.rows, rows);
  if (onFirst && count > 1) {
    const firstRows = shown(rows.slice()) as unknown[] | null;
    if (firstRows) onFirst(firstRows, head.total ?? firstRows.length);
  }
  // The next part is read while one is decoded; all of them at once would hold the whole list as
  // bytes, text and values beside its rows.
  let next = count > 1 && !stop?.() ? readEntry(userId, partKey(key, 1)) : null;
  for (let i = 1; i < count; i++) {
    if (stop?.()) return null;
    const part = await next;
    next = i + 1 < count && !stop?.() ? readEntry(userId, partKey(key, i + 1)) : null;
    if (!isPart(part, partsAt)) {
      storedLists.delete(slot);
      return null;
    }
    if (stop?.()) return null;
    decode(part.rows, rows);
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

async function writeNow(userId: string, key: string, data: unknown, at: number) {
  const slot = `${userId}:${key}`;
  // One buffer for all of the answer's entries: each is sent before the next is written into it.
  const out = new JsonBytes();
  if (!isParted(data)) {
    readAhead.delete(aheadSlot(userId, key));
    out.reset().value({ v: version, at, data } satisfies Head);
    await writeLibraryCopy(userId, key, out.view());
    await removePartsFrom(userId, key, 0);
    return;
  }
  const list = listEntries(key, data);
  const known = storedLists.get(slot);
  storedLists.delete(slot);
  // A sign-out while this write runs removes the files: what it wrote is then not on disk.
  const started = generation;
  const remember = (stored: Stored) => started === generation && storedLists.set(slot, stored);
  const same = (stored: Stored | undefined) =>
    !!stored && stored.total === data.length && JSON.stringify(stored.columns) === JSON.stringify(list.columns);
  const digests: string[] = [];
  const partsDigest = () => digests.join("");
  if (same(known)) {
    // Rows as they would be written, against what the parts hold, without writing them; the
    // first part that differs ends the comparison, as the whole list is written again then.
    for (const [, writePartInto] of list.parts) {
      const rowsFrom = writePartInto(out.reset(), at);
      const digest = await sha256Hex(out.view().subarray(rowsFrom));
      if (!known!.digest.startsWith(digest, digests.length * digest.length)) break;
      digests.push(digest);
    }
    if (digests.length === list.parts.length && partsDigest() === known!.digest) {
      readAhead.delete(aheadSlot(userId, key));
      const head: Head = { v: version, at, parts: list.parts.length, total: data.length, columns: list.columns, digest: known!.digest, partsAt: known!.partsAt };
      out.reset().value(head);
      await writeLibraryCopy(userId, key, out.view());
      remember({ digest: known!.digest, partsAt: known!.partsAt, total: data.length, columns: list.columns });
      return;
    }
    digests.length = 0;
  }
  for (const [entryKey, writePartInto] of list.parts) {
    readAhead.delete(aheadSlot(userId, entryKey));
    const rowsFrom = writePartInto(out.reset(), at);
    const digest = sha256Hex(out.view().subarray(rowsFrom));
    await writeLibraryCopy(userId, entryKey, out.view());
    digests.push(await digest);
    // Long lists give the page its turn between parts.
    await new Promise((r) => setTimeout(r, 0));
  }
  readAhead.delete(aheadSlot(userId, key));
  out.reset().value({ v: version, at, parts: list.parts.length, total: data.length, columns: list.columns, digest: partsDigest() } satisfies Head);
  await writeLibraryCopy(userId, key, out.view());
  remember({ digest: partsDigest(), partsAt: at, total: data.length, columns: list.columns });
  await removePartsFrom(userId, key, list.parts.length);
}

// Removes the parts a longer list written before left beyond `parts`.
async function removePartsFrom(userId: string, key: string, parts: number) {
  const slot = `${userId}:${key}`;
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
  storedLists.delete(`${userId}:${key}`);
  readAhead.delete(aheadSlot(userId, key));
  chain = chain.then(() => invokeNative("library_cache_remove", { userId, key }).then(() => undefined)).catch(() => {});
}

// Everyone's copy goes: at sign-out, and at a start nobody is signed in to.
export function clearKept(): Promise<void> {
  generation++;
  waiting.clear();
  partsWritten.clear();
  storedLists.clear();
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
