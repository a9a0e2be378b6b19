// Whether the backend answers. Every request of the pages tells this module how it went: an answer
// of any status means the backend is there, a request that could not be sent means it is not.
// While it is away, a probe of its own asks again after a bounded back-off, and the engine's online
// event asks at once; when it answers again the pages are told to read everything afresh.
import { useSyncExternalStore } from "react";
import { backendAnonKey, backendUrl } from "../settings";
import { pageEvents, raise } from "../events";

export const offlineText = "You're offline";

// The probe's waits: doubling from one second up to half a minute, so a long outage costs one
// small request every 30 seconds and a short one is noticed within a few.
export const firstProbeMs = 1_000;
export const longestProbeMs = 30_000;

export function backOffDelay(attempt: number): number {
  if (!Number.isFinite(attempt) || attempt < 0) return firstProbeMs;
  return Math.min(longestProbeMs, firstProbeMs * 2 ** Math.min(attempt, 20));
}

// A probe that hangs (a lost route rather than a refused connection) counts as no answer.
export const probeTimeoutMs = 4_000;

// A failure raised before a request is sent: the backend is known to be away and the request is a
// change that would only wait for it.
export class OfflineError extends Error {
  constructor() {
    super(offlineText);
    this.name = "OfflineError";
  }
}

// Whether a failure means the backend could not be reached: a fetch that threw (WebKit says
// "Load failed", other engines "Failed to fetch"), our own refusal, or the backend client's and the
// site client's words for those.
export function isNetworkFailure(reason: unknown): boolean {
  if (reason instanceof OfflineError) return true;
  if (reason instanceof TypeError) return true;
  if (reason && typeof reason === "object") {
    const r = reason as { name?: unknown; status?: unknown; message?: unknown };
    if (r.name === "OfflineError" || r.name === "AuthRetryableFetchError") return true;
    if (r.name === "SiteError" && r.status === 0) return true;
    // The table client turns a thrown fetch into {message: "TypeError: ..."}.
    if (typeof r.message === "string" && /^(TypeError|OfflineError): /.test(r.message)) return true;
  }
  return false;
}

type Listener = () => void;

interface State {
  offline: boolean;
  // When the backend last answered, in ms since 1970; null before its first answer.
  lastAnswerAt: number | null;
}

let state: State = { offline: false, lastAnswerAt: null };
// Network failures seen so far: a read that saw one during its run is not kept as the truth.
let failures = 0;
const listeners = new Set<Listener>();
let attempt = 0;
let timer: ReturnType<typeof setTimeout> | null = null;
let probing: Promise<boolean> | null = null;

function set(next: State) {
  if (next.offline === state.offline && next.lastAnswerAt === state.lastAnswerAt) return;
  const cameBack = state.offline && !next.offline;
  state = next;
  for (const listener of [...listeners]) listener();
  if (cameBack && typeof window !== "undefined") {
    // Every page and every kept copy reads afresh; channels learn the connection is back.
    raise(pageEvents.backOnline);
    raise(pageEvents.refresh);
  }
}

export function isOffline(): boolean {
  return state.offline;
}

export function lastAnswerAt(): number | null {
  return state.lastAnswerAt;
}

export function failureCount(): number {
  return failures;
}

export function subscribeConnection(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useOffline(): boolean {
  return useSyncExternalStore(subscribeConnection, isOffline, () => false);
}

// The backend (or the site beside it) answered, whatever the status.
export function noteAnswered(now = Date.now()): void {
  attempt = 0;
  if (timer !== null) {
    clearTimeout(timer);
    timer = null;
  }
  set({ offline: false, lastAnswerAt: now });
}

// A request could not be sent or got no answer.
export function noteUnreachable(): void {
  failures++;
  set({ ...state, offline: true });
  scheduleProbe();
}

function scheduleProbe() {
  if (timer !== null || typeof window === "undefined") return;
  timer = setTimeout(() => {
    timer = null;
    void probe().then((back) => {
      if (!back) {
        attempt++;
        scheduleProbe();
      }
    });
  }, backOffDelay(attempt));
}

export type ProbeSend = (url: string, init: RequestInit) => Promise<Response>;

let probeSend: ProbeSend = (url, init) => fetch(url, init);

// Tests replace how the probe asks.
export function setProbeSend(send: ProbeSend): void {
  probeSend = send;
}

// Asks the backend's health endpoint once; concurrent askers share one request.
export function probe(): Promise<boolean> {
  probing ??= (async () => {
    const abort = new AbortController();
    const giveUp = setTimeout(() => abort.abort(), probeTimeoutMs);
    try {
      await probeSend(`${backendUrl}/auth/v1/health`, { headers: { apikey: backendAnonKey }, cache: "no-store", signal: abort.signal });
      noteAnswered();
      return true;
    } catch {
      failures++;
      set({ ...state, offline: true });
      return false;
    } finally {
      clearTimeout(giveUp);
      probing = null;
    }
  })();
  return probing;
}

// Back to the first state, for tests.
export function resetConnection(): void {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  attempt = 0;
  failures = 0;
  probing = null;
  state = { offline: false, lastAnswerAt: null };
}

if (typeof window !== "undefined") {
  // The engine's word is a hint both ways: "offline" is believed at once, "online" is checked.
  window.addEventListener("online", () => void probe());
  window.addEventListener("offline", () => noteUnreachable());
  // A reload asked for by the user ("Try again") asks the backend too.
  window.addEventListener(pageEvents.refresh, () => {
    if (state.offline) void probe();
  });
}
