"use client";
// The update notice: finds a newer release, installs it on request and restarts the program.
import { useCallback, useEffect, useRef, useState } from "react";
import { toError } from "@/lib/errors";
import { inNativeShell, invokeNative } from "@/lib/native";
import type { Update } from "@/lib/shell/updater";

export const firstCheckMs = 3_000;
export const checkEveryMs = 21_600_000;

const text = {
  title: (version: string) => `Velmor ${version} is available`,
  restartingTitle: "Restarting Velmor…",
  available: "Update now? Velmor restarts when it’s done.",
  byPackage: "Install it with your system’s software updates.",
  downloading: (percent: number | null) => (percent === null ? "Downloading…" : `Downloading… ${percent}%`),
  restarting: "Almost there.",
  failed: (message: string) => `The update didn’t finish. ${message}`,
  later: "Later",
  updateNow: "Update now",
  retry: "Try again",
};

export type UpdateState =
  | { kind: "idle" }
  | { kind: "available"; update: Update }
  | { kind: "downloading"; update: Update; done: number; total: number | null }
  | { kind: "restarting" }
  | { kind: "failed"; update: Update; message: string };


function useUpdateNotice() {
  const [state, setState] = useState<UpdateState>({ kind: "idle" });
  const [dismissed, setDismissed] = useState<string | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    if (!inNativeShell()) return;
    const check = async () => {
      try {
        const { checkForUpdate } = await import("@/lib/shell/updater");
        const update = await checkForUpdate();
        if (!update || !mounted.current) return;
        setState((s) => (s.kind === "idle" || s.kind === "available" ? { kind: "available", update } : s));
      } catch {
        // A failed check is tried again at the next interval.
      }
    };
    const first = setTimeout(check, firstCheckMs);
    const every = setInterval(check, checkEveryMs);
    return () => {
      mounted.current = false;
      clearTimeout(first);
      clearInterval(every);
    };
  }, []);

  const later = useCallback((update: Update) => {
    setDismissed(update.version);
    setState({ kind: "available", update });
  }, []);

  const install = useCallback(async (update: Update) => {
    let done = 0;
    let total: number | null = null;
    setState({ kind: "downloading", update, done, total });
    try {
      await update.downloadAndInstall((event) => {
        if (event.event === "Started") total = event.data.contentLength ?? null;
        if (event.event === "Progress") done += event.data.chunkLength;
        setState({ kind: "downloading", update, done, total });
      });
      setState({ kind: "restarting" });
      await invokeNative("plugin:process|restart");
    } catch (error) {
      setState({ kind: "failed", update, message: toError(error).message });
    }
  }, []);

  return { state, dismissed, later, install };
}

export function percentOf(state: UpdateState): number | null {
  if (state.kind !== "downloading" || !state.total) return null;
  return Math.min(100, Math.round((state.done / state.total) * 100));
}

export default function UpdaterToast() {
  const { state, dismissed, later, install } = useUpdateNotice();
  if (state.kind === "idle") return null;
  if (state.kind === "available" && state.update.version === dismissed) return null;

  const percent = percentOf(state);
  const title = state.kind === "restarting" ? text.restartingTitle : text.title(state.update.version);
  const line =
    state.kind === "available"
      ? state.update.installable
        ? text.available
        : text.byPackage
      : state.kind === "downloading"
        ? text.downloading(percent)
        : state.kind === "restarting"
          ? text.restarting
          : text.failed(state.message);

  return (
    <div role="status" className="fixed bottom-28 right-4 z-50 w-80 rounded-xl border border-white/10 bg-neutral-900 p-4 shadow-2xl">
      <div className="flex gap-3">
        <svg viewBox="0 0 24 24" className="mt-0.5 h-5 w-5 shrink-0 text-white/70" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
          <path d="M12 3v12M7 10l5 5 5-5M5 21h14" />
        </svg>
        <div className="min-w-0 flex-1">
          <p className="text-sm font-medium text-white">{title}</p>
          <p className="mt-0.5 text-xs text-white/60">{line}</p>
        </div>
      </div>
      {state.kind === "downloading" && (
        <div className="mt-3 h-1 overflow-hidden rounded-full bg-white/10">
          {percent === null ? (
            <div data-testid="update-progress" className="h-full w-1/3 animate-pulse rounded-full bg-white/60" />
          ) : (
            <div data-testid="update-progress" className="h-full rounded-full bg-white/80" style={{ width: `${percent}%` }} />
          )}
        </div>
      )}
      {(state.kind === "available" || state.kind === "failed") && (
        <div className="mt-3 flex justify-end gap-2">
          <button type="button" onClick={() => later(state.update)} className="rounded-full px-3 py-1 text-xs text-white/70 hover:bg-white/10">
            {text.later}
          </button>
          {state.update.installable && (
            <button type="button" onClick={() => void install(state.update)} className="rounded-full bg-white px-3 py-1 text-xs font-medium text-black hover:bg-white/90">
              {state.kind === "failed" ? text.retry : text.updateNow}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
