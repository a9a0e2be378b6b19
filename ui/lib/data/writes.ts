// What a change the backend took means for the local copy. A removal is remembered as a "forget"
// and applied to every kept answer older than it when that answer is read, so a track deleted here
// never shows again from the copy, also in answers not read since (another playlist, home). Every
// change also tells the pages' cache that its answers are stale.

export interface Forget {
  id: string;
  // Only inside this kept answer (a track taken out of one playlist); everywhere when absent.
  within?: string;
  // When the backend took the change, ms since 1970.
  at: number;
}

const id = "([0-9A-Fa-f-]{36})";
const eq = (column: string) => new RegExp(`[?&]${column}=eq\\.${id}(?:&|$)`);

function pathOf(url: string): string {
  try {
    const parsed = new URL(url, "http://localhost");
    return decodeURIComponent(parsed.pathname) + parsed.search;
  } catch {
    return url;
  }
}

// The forgets a successful change implies; none for changes that only edit.
export function forgetsOf(method: string, url: string, now = Date.now()): Forget[] {
  if (method.toUpperCase() !== "DELETE") return [];
  const path = pathOf(url);
  let m: RegExpExecArray | null;
  if ((m = new RegExp(`^/api/playlists/${id}/tracks/${id}$`).exec(path))) {
    return [{ id: m[2]!.toLowerCase(), within: `playlist-${m[1]!.toLowerCase()}`, at: now }];
  }
  if ((m = new RegExp(`^/api/(tracks|playlists)/${id}$`).exec(path))) return [{ id: m[2]!.toLowerCase(), at: now }];
  if ((m = /^\/rest\/v1\/(tracks|playlists|track_user_shares)\?/.exec(path))) {
    const row = eq("id").exec(path);
    if (row) return [{ id: row[1]!.toLowerCase(), at: now }];
  }
  if (/^\/rest\/v1\/playlist_tracks\?/.test(path)) {
    const playlist = eq("playlist_id").exec(path);
    const track = eq("track_id").exec(path);
    if (playlist && track) return [{ id: track[1]!.toLowerCase(), within: `playlist-${playlist[1]!.toLowerCase()}`, at: now }];
  }
  return [];
}

const idFields = ["id", "track_id", "share_id", "playlist_id"] as const;

function names(value: unknown, ids: ReadonlySet<string>): boolean {
  if (!value || typeof value !== "object" || Array.isArray(value)) return false;
  const record = value as Record<string, unknown>;
  for (const field of idFields) {
    const v = record[field];
    if (typeof v === "string" && ids.has(v.toLowerCase())) return true;
  }
  // A shared track's row names its track inside.
  const track = record.track ?? record.tracks;
  if (track && typeof track === "object" && !Array.isArray(track)) {
    const v = (track as Record<string, unknown>).id;
    if (typeof v === "string" && ids.has(v.toLowerCase())) return true;
  }
  return false;
}

// `value` without the array items that name one of `ids`, at any depth. Unchanged parts are the
// same objects; a value with nothing to drop is answered as it was.
export function withoutIds<T>(value: T, ids: ReadonlySet<string>): T {
  if (ids.size === 0) return value;
  const walk = (v: unknown): unknown => {
    if (Array.isArray(v)) {
      let changed = false;
      const out: unknown[] = [];
      for (const item of v) {
        if (names(item, ids)) {
          changed = true;
          continue;
        }
        const next = walk(item);
        if (next !== item) changed = true;
        out.push(next);
      }
      return changed ? out : v;
    }
    if (v && typeof v === "object") {
      let changed = false;
      const out: Record<string, unknown> = {};
      for (const [k, item] of Object.entries(v as Record<string, unknown>)) {
        const next = walk(item);
        if (next !== item) changed = true;
        out[k] = next;
      }
      return changed ? out : v;
    }
    return v;
  };
  return walk(value) as T;
}

// A kept answer as it may show: null when a forget removes the whole of it (a deleted playlist's
// own page), else without what was forgotten after it was read.
export function applyForgets<T>(key: string, data: T, at: number, forgets: readonly Forget[]): T | null {
  const ids = new Set<string>();
  for (const f of forgets) {
    if (f.at < at) continue;
    if (f.within && f.within !== key) continue;
    if (!f.within && key === `playlist-${f.id}`) return null;
    ids.add(f.id);
  }
  return withoutIds(data, ids);
}

type WriteListener = (method: string, url: string) => void;
const listeners = new Set<WriteListener>();

export function onBackendWrite(listener: WriteListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Called for every change the backend or the site took.
export function noteBackendWrite(method: string, url: string): void {
  for (const listener of [...listeners]) listener(method, url);
}
