"use client";
// The pages' data cache: one map per page load, entries fresh for 30 seconds, all of them stale
// after "velmor:refresh", and none kept once the user signs out.
import type { SupabaseClient, User } from "@supabase/supabase-js";
import { useEffect, useRef, useState } from "react";
import { getBackendClient } from "./backend";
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
export async function loadCached<T>(key: string, loader: Loader<T>, show: (data: T) => void): Promise<void> {
  const client = getBackendClient();
  const { data } = await client.auth.getSession();
  const user = data.session?.user;
  if (!user) return;
  const entry = entries.get(key);
  if (entry && entry.userId === user.id) {
    show(entry.data as T);
    if (!entry.stale && Date.now() - entry.at < freshForMs) return;
  }
  const loaded = await loader(client, user);
  entries.set(key, { userId: user.id, data: loaded, at: Date.now(), stale: false });
  show(loaded);
}

export function useCachedQuery<T>(name: string, loader: Loader<T>, deps: readonly unknown[] = []): T | null {
  const key = cacheKey(name, deps);
  const [shown, setShown] = useState(() => ({ key, data: (entries.get(key)?.data ?? null) as T | null }));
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
    // A loader that throws leaves everything as it was; its rejection goes unhandled on purpose,
    // so the debug bridge reports it.
    void loadCached(key, (client, user) => loaderRef.current(client, user), (data) => {
      if (current) setShown({ key, data });
    });
    return () => {
      current = false;
    };
  }, [key, refreshes]);

  return shown.key === key ? shown.data : null;
}
