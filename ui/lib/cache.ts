"use client";
// The pages' data cache: one map per page load, entries fresh for 30 seconds, all of them stale
// after "velmor:refresh", and none kept once the user signs out. A failed load is never stored: its
// error is shown next to the last data, and the next load (a refresh, "Try again") tries again.
import type { SupabaseClient, User } from "@supabase/supabase-js";
import { useCallback, useEffect, useRef, useState } from "react";
import { getBackendClient } from "./backend";
import { debugLog } from "./debug";
import { toError } from "./errors";
import { pageEvents } from "./events";

const refreshEvent = pageEvents.refresh;

export const freshForMs = 30_000;

export type Loader<T> = (client: SupabaseClient, user: User) => Promise<T> | T;

interface Entry {
  userId: string;
  data: unknown;
  at: number;
  stale: boolean;
}

const entries = new Map<string, Entry>();

export function clearCache(): void {
  entries.clear();
}

if (typeof window !== "undefined") {
  // Registered before any hook's own listener, so hooks reload after the marking.
  window.addEventListener(refreshEvent, () => {
    for (const entry of entries.values()) entry.stale = true;
  });
  getBackendClient().auth.onAuthStateChange((event) => {
    if (event === "SIGNED_OUT") clearCache();
  });
}

export function cacheKey(name: string, deps: readonly unknown[]): string {
  return `${name}:${JSON.stringify(deps)}`;
}

// One loading step: shows a known entry of the same user at once, and loads unless it is fresh.
// A failed load is not stored and rejects, so the entry and the shown data stay as they were.
export async function loadCached<T>(key: string, loader: Loader<T>, show: (data: T) => void): Promise<boolean> {
  const client = getBackendClient();
  const { data } = await client.auth.getSession();
  const user = data.session?.user;
  if (!user) return false;
  const entry = entries.get(key);
  if (entry && entry.userId === user.id) {
    show(entry.data as T);
    if (!entry.stale && Date.now() - entry.at < freshForMs) return true;
  }
  const loaded = await loader(client, user);
  entries.set(key, { userId: user.id, data: loaded, at: Date.now(), stale: false });
  show(loaded);
  return true;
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
}

interface Shown<T> {
  key: string;
  data: T | null;
  error: Error | null;
  loading: boolean;
}

export function useCachedQuery<T>(name: string, loader: Loader<T>, deps: readonly unknown[] = []): CachedQuery<T> {
  const key = cacheKey(name, deps);
  const initial = (k: string): Shown<T> => ({ key: k, data: (entries.get(k)?.data ?? null) as T | null, error: null, loading: true });
  const [shown, setShown] = useState(() => initial(key));
  const [refreshes, setRefreshes] = useState(0);
  const loaderRef = useRef(loader);
  loaderRef.current = loader;

  useEffect(() => {
    const onRefresh = () => setRefreshes((n) => n + 1);
    window.addEventListener(refreshEvent, onRefresh);
    return () => window.removeEventListener(refreshEvent, onRefresh);
  }, []);

  useEffect(() => {
    let current = true;
    const update = (change: Partial<Shown<T>>) => {
      if (current) setShown((s) => ({ ...(s.key === key ? s : initial(key)), ...change }));
    };
    update({ loading: true });
    loadCached(key, (client, user) => loaderRef.current(client, user), (data) => update({ data }))
      .then(() => update({ error: null, loading: false }))
      .catch((reason: unknown) => {
        const error = toError(reason);
        debugLog(`load ${key} failed: ${error.message}`);
        update({ error, loading: false });
      });
    return () => {
      current = false;
    };
  }, [key, refreshes]);

  const reload = useCallback(() => {
    const entry = entries.get(key);
    if (entry) entry.stale = true;
    setRefreshes((n) => n + 1);
  }, [key]);

  const visible = shown.key === key ? shown : initial(key);
  return { data: visible.data, error: visible.error, loading: visible.loading, reload };
}
