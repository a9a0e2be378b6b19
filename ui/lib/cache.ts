"use client";
// The pages' data cache: one map per page load, entries fresh for 30 seconds, all of them stale
// after "velmor:refresh", and none kept once the user signs out. A failed load is never stored: its
// error is shown next to the last data, and the next load (a refresh, "Try again") tries again.
//
// Library reads are also kept on this computer (./data/localCopy): a page with nothing in memory
// shows the kept answer at once and reads the backend behind it, and every good answer is kept
// again. A read that saw the backend unreachable is never kept, even if its loader made do.
import type { SupabaseClient, User } from "@supabase/supabase-js";
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { getBackendClient } from "./backend";
import { failureCount, isNetworkFailure, isOffline, OfflineError } from "./data/connection";
import { clearKept, copyKeyOf, keep, readKept, rememberForgets } from "./data/localCopy";
import { forgetsOf, onBackendWrite, withoutIds } from "./data/writes";
import { debugLog } from "./debug";
import { toError } from "./errors";
import { pageEvents } from "./events";

const refreshEvent = pageEvents.refresh;

export const freshForMs = 30_000;

// `held` answers what the pages hold for the key now (the local copy's or an earlier answer), so
// a long read can answer rows it holds already as those rows.
export type Loader<T> = (client: SupabaseClient, user: User, held: () => T | null) => Promise<T> | T;

interface Entry {
  userId: string;
  data: unknown;
  // When the backend gave the data, ms since 1970.
  at: number;
  stale: boolean;
  // Shown from the local copy, not yet read from the backend in this page load.
  fromCopy: boolean;
  // The entry of the local copy it is kept in, and how it is read again behind the pages.
  copyKey: string | null;
  loader: Loader<unknown>;
}

const entries = new Map<string, Entry>();
const running = new Map<string, Promise<unknown>>();

// --- what the pages show that is not this run's answer, for the header's "Last updated" ---

const shownOld = new Map<number, number>();
const shownListeners = new Set<() => void>();
let nextQuery = 1;
let oldest: number | null = null;

function setShownOld(query: number, at: number | null) {
  if (at === null) shownOld.delete(query);
  else shownOld.set(query, at);
  const next = shownOld.size ? Math.min(...shownOld.values()) : null;
  if (next === oldest) return;
  oldest = next;
  for (const listener of [...shownListeners]) listener();
}

// When the oldest data a mounted page shows from before this run's reads was read from the backend.
export function useOldestShown(): number | null {
  return useSyncExternalStore(
    (listener) => {
      shownListeners.add(listener);
      return () => shownListeners.delete(listener);
    },
    () => oldest,
    () => null,
  );
}

export function clearCache(): void {
  entries.clear();
  running.clear();
}

function clearSignedOut() {
  clearCache();
  void clearKept();
  try {
    // The player keeps each user's recent plays beside the copy; they go with it.
    for (let i = localStorage.length - 1; i >= 0; i--) {
      const key = localStorage.key(i);
      if (key?.startsWith("velmor-recent-played-")) localStorage.removeItem(key);
    }
  } catch {
    // no storage to clear
  }
}

let behind: ReturnType<typeof setTimeout> | null = null;
const mountedKeys = new Map<string, number>();

// After a change, the kept answers no page shows are read again, so the copy holds the change too.
function refreshKeptBehind() {
  if (behind !== null) clearTimeout(behind);
  behind = setTimeout(() => {
    behind = null;
    for (const [key, entry] of entries) {
      if (!entry.copyKey || mountedKeys.has(key)) continue;
      void loadCached(key, entry.loader, () => {}, entry.copyKey).catch(() => {});
    }
  }, 1_500);
}

async function afterWrite(method: string, url: string) {
  for (const entry of entries.values()) entry.stale = true;
  const forgets = forgetsOf(method, url);
  if (forgets.length) {
    for (const entry of entries.values()) {
      const scoped = forgets.filter((f) => !f.within || f.within === entry.copyKey).map((f) => f.id);
      if (scoped.length) entry.data = withoutIds(entry.data, new Set(scoped));
    }
    const userId = (await getBackendClient().auth.getSession()).data.session?.user.id;
    if (userId) await rememberForgets(userId, forgets);
  }
  refreshKeptBehind();
}

if (typeof window !== "undefined") {
  // Registered before any hook's own listener, so hooks reload after the marking.
  window.addEventListener(refreshEvent, () => {
    for (const entry of entries.values()) entry.stale = true;
  });
  getBackendClient().auth.onAuthStateChange((event) => {
    if (event === "SIGNED_OUT") clearSignedOut();
  });
  onBackendWrite((method, url) => void afterWrite(method, url));
}

export function cacheKey(name: string, deps: readonly unknown[]): string {
  return `${name}:${JSON.stringify(deps)}`;
}

// The last answer of a kept read without its dependencies ("tracks", "playlists"): this page
// load's, or else the local copy's. For what runs over the library without the backend.
export async function lastKnown<T>(name: string): Promise<T | null> {
  const userId = (await getBackendClient().auth.getSession()).data.session?.user.id;
  if (!userId) return null;
  const entry = entries.get(cacheKey(name, []));
  if (entry && entry.userId === userId) return entry.data as T;
  const copyKey = copyKeyOf(name, []);
  return copyKey ? ((await readKept<T>(userId, copyKey))?.data ?? null) : null;
}

export interface Shown {
  // When the backend gave what is shown.
  at: number;
  fromCopy: boolean;
}

// One loading step: shows a known entry of the same user at once, or else the kept copy, and loads
// unless the entry is fresh. A failed load is not stored and rejects, so the entry and the shown
// data stay as they were. Loads of one key at the same time share one run of the loader.
export async function loadCached<T>(
  key: string,
  loader: Loader<T>,
  show: (data: T, shown: Shown) => void,
  copyKey: string | null = null,
  onFirstRows?: (rows: unknown[], total: number) => void,
): Promise<boolean> {
  const client = getBackendClient();
  const { data } = await client.auth.getSession();
  const user = data.session?.user;
  if (!user) return false;
  const entry = entries.get(key);
  let answered = false;
  let keptRead: Promise<void> = Promise.resolve();
  if (entry && entry.userId === user.id) {
    show(entry.data as T, { at: entry.at, fromCopy: entry.fromCopy });
    if (!entry.stale && Date.now() - entry.at < freshForMs) return true;
  } else if (copyKey) {
    // Read beside the backend; shown only while the backend's answer has not come.
    // Once the backend has answered, the rest of a long kept list is not read: it would be built
    // beside the answer only to be dropped.
    keptRead = readKept<T>(user.id, copyKey, (rows, total) => !answered && onFirstRows?.(rows, total), () => answered).then((kept) => {
      if (!kept || answered) return;
      const known = entries.get(key);
      if (known && known.userId === user.id && !known.fromCopy) return;
      entries.set(key, { userId: user.id, data: kept.data, at: kept.at, stale: true, fromCopy: true, copyKey, loader: loader as Loader<unknown> });
      show(kept.data, { at: kept.at, fromCopy: true });
    });
  }

  let run = running.get(key) as Promise<T> | undefined;
  if (!run) {
    const failuresBefore = failureCount();
    run = (async () => {
      const held = () => {
        const known = entries.get(key);
        return known && known.userId === user.id ? (known.data as T) : null;
      };
      const loaded = await loader(client, user, held);
      // A loader that made do without the backend answered less than it knows (no playlists for
      // a read that failed): never kept, and never shown as the library.
      if (failureCount() !== failuresBefore && isOffline()) throw new OfflineError();
      entries.set(key, { userId: user.id, data: loaded, at: Date.now(), stale: false, fromCopy: false, copyKey, loader: loader as Loader<unknown> });
      if (copyKey) keep(user.id, copyKey, loaded);
      return loaded;
    })();
    running.set(key, run);
    const clear = () => {
      if (running.get(key) === run) running.delete(key);
    };
    run.then(clear, clear);
  }
  try {
    const loaded = await run;
    answered = true;
    const stored = entries.get(key);
    show(loaded, { at: stored?.at ?? Date.now(), fromCopy: false });
    return true;
  } catch (reason) {
    // Without a connection the kept copy is what the page has: it shows before the failure does.
    if (isNetworkFailure(reason) || isOffline()) await keptRead.catch(() => {});
    answered = true;
    throw reason;
  }
}

export interface CachedQuery<T> {
  // The last data known for the key: kept when a later load fails.
  data: T | null;
  // The failure of the last load, until a load succeeds.
  error: Error | null;
  // A load for the key is running.
  loading: boolean;
  // Loads the key again now, fresh or not.
  reload(): void;
  // When the backend gave what `data` holds; null while there is none.
  updatedAt: number | null;
  // `data` comes from the local copy or an earlier read, and the backend could not be asked.
  offline: boolean;
}

export interface QueryOptions {
  // A long kept list's first rows and its length, before the rest is read.
  onFirstRows?: (rows: unknown[], total: number) => void;
}

interface ShownState<T> {
  key: string;
  data: T | null;
  error: Error | null;
  loading: boolean;
  at: number | null;
  fromCopy: boolean;
}

export function useCachedQuery<T>(name: string, loader: Loader<T>, deps: readonly unknown[] = [], options: QueryOptions = {}): CachedQuery<T> {
  const key = cacheKey(name, deps);
  const copyKey = copyKeyOf(name, deps);
  const initial = (k: string): ShownState<T> => {
    const entry = entries.get(k);
    return { key: k, data: (entry?.data ?? null) as T | null, error: null, loading: true, at: entry?.at ?? null, fromCopy: entry?.fromCopy ?? false };
  };
  const [shown, setShown] = useState(() => initial(key));
  const [refreshes, setRefreshes] = useState(0);
  const [query] = useState(() => nextQuery++);
  const loaderRef = useRef(loader);
  loaderRef.current = loader;
  const optionsRef = useRef(options);
  optionsRef.current = options;

  useEffect(() => {
    const onRefresh = () => setRefreshes((n) => n + 1);
    window.addEventListener(refreshEvent, onRefresh);
    return () => window.removeEventListener(refreshEvent, onRefresh);
  }, []);

  useEffect(() => {
    mountedKeys.set(key, (mountedKeys.get(key) ?? 0) + 1);
    return () => {
      const left = (mountedKeys.get(key) ?? 1) - 1;
      if (left > 0) mountedKeys.set(key, left);
      else mountedKeys.delete(key);
    };
  }, [key]);

  useEffect(() => {
    let current = true;
    const update = (change: Partial<ShownState<T>>) => {
      if (current) setShown((s) => ({ ...(s.key === key ? s : initial(key)), ...change }));
    };
    update({ loading: true });
    loadCached<T>(
      key,
      (client, user, held) => loaderRef.current(client, user, held),
      (data, from) => update({ data, at: from.at, fromCopy: from.fromCopy }),
      copyKey,
      (rows, total) => current && optionsRef.current.onFirstRows?.(rows, total),
    )
      .then(() => update({ error: null, loading: false }))
      .catch((reason: unknown) => {
        const error = toError(reason);
        debugLog(`load ${key} failed: ${error.message}`);
        update({ error, loading: false });
      });
    return () => {
      current = false;
    };
    // The key names the dependencies; a new copy key follows from it.
  }, [key, refreshes]);

  const reload = useCallback(() => {
    const entry = entries.get(key);
    if (entry) entry.stale = true;
    setRefreshes((n) => n + 1);
  }, [key]);

  const visible = shown.key === key ? shown : initial(key);
  // Data the backend could not confirm: from the copy with its read failed, or a failed reload.
  const unconfirmed = visible.data !== null && (visible.fromCopy || visible.error !== null) && (visible.error !== null || isOffline());
  const offline = unconfirmed && (isOffline() || (visible.error !== null && isNetworkFailure(visible.error)));

  useEffect(() => {
    setShownOld(query, unconfirmed ? visible.at : null);
  }, [query, unconfirmed, visible.at]);
  useEffect(() => () => setShownOld(query, null), [query]);

  return { data: visible.data, error: visible.error, loading: visible.loading, reload, updatedAt: visible.at, offline };
}
