"use client";
// The folder-sync notice: the question when many new files arrive, the pill of a running sync
// with its cancel button, and a short summary when a run ends.
import { useEffect, useState } from "react";
import { answerFolderSyncConfirm, cancelFolderSync, uploadHeldUnencrypted, useFolderSyncStatus } from "@/lib/folder-sync/client";
import { AppLink } from "@/lib/router";
import { formatBytes } from "@/lib/upload/names";
import { toastText } from "./text";

export const errorSummaryMs = 6_000;
export const summaryMs = 3_500;

interface Summary {
  text: string;
  error: boolean;
}

function useSummary(): Summary | null {
  const { finishedAt, added, error } = useFolderSyncStatus();
  const [summary, setSummary] = useState<Summary | null>(null);
  useEffect(() => {
    if (finishedAt === 0) return;
    const next = error ? { text: error, error: true } : added > 0 ? { text: toastText.added(added), error: false } : null;
    setSummary(next);
    if (!next) return;
    const timer = setTimeout(() => setSummary(null), next.error ? errorSummaryMs : summaryMs);
    return () => clearTimeout(timer);
  }, [finishedAt, added, error]);
  return summary;
}

const frame = "fixed right-6 top-[4.75rem] z-[61] border border-white/10 bg-[#111] text-sm text-white shadow-2xl";
const pill = `${frame} flex max-w-[380px] items-center gap-2.5 rounded-full px-4 py-2.5`;

// Answers are sent without waiting; a failure leaves the question to the native side's next ask.
const ignore = (work: Promise<unknown>) => void work.catch(() => {});

export default function FolderSyncToast() {
  const status = useFolderSyncStatus();
  const summary = useSummary();
  // "Later" hides the waiting files' card until more files wait.
  const [heldSeen, setHeldSeen] = useState(0);

  if (status.confirm && status.current === null) {
    const { count, bytes } = status.confirm;
    return (
      <div role="dialog" aria-label={toastText.confirmTitle(count)} className={`${frame} w-[320px] rounded-xl p-4`}>
        <p className="font-medium">{toastText.confirmTitle(count)}</p>
        <p className="mt-1 text-white/55">{toastText.confirmLine(formatBytes(bytes))}</p>
        <div className="mt-3 flex justify-end gap-2">
          <button
            type="button"
            onClick={() => ignore(answerFolderSyncConfirm(false))}
            className="rounded-lg px-3 py-1.5 text-white/70 hover:bg-white/10 hover:text-white"
          >
            {toastText.skip}
          </button>
          <button
            type="button"
            onClick={() => ignore(answerFolderSyncConfirm(true))}
            className="rounded-lg bg-white px-3 py-1.5 font-medium text-black hover:bg-white/90"
          >
            {toastText.upload(count)}
          </button>
        </div>
      </div>
    );
  }

  if (status.held > 0 && status.held !== heldSeen && status.current === null) {
    return (
      <div role="dialog" aria-label={toastText.heldTitle(status.held)} className={`${frame} w-[400px] rounded-xl p-4`}>
        <p className="font-medium">{toastText.heldTitle(status.held)}</p>
        <p className="mt-1 text-white/55">{toastText.heldLine(status.held)}</p>
        <div className="mt-3 flex justify-end gap-2">
          <button type="button" onClick={() => setHeldSeen(status.held)} className="rounded-lg px-2.5 py-1.5 text-white/70 hover:bg-white/10 hover:text-white">
            {toastText.later}
          </button>
          <button type="button" onClick={uploadHeldUnencrypted} className="rounded-lg px-2.5 py-1.5 text-white/70 hover:bg-white/10 hover:text-white">
            {toastText.uploadPlain}
          </button>
          <AppLink href="/encryption" className="rounded-lg bg-white px-2.5 py-1.5 font-medium text-black hover:bg-white/90">
            {toastText.setUpKeys}
          </AppLink>
        </div>
      </div>
    );
  }

  if (status.current !== null) {
    const line = status.cancelling ? toastText.stopping(status.current) : toastText.syncing(status.current, status.queued);
    return (
      <div role="status" className={pill}>
        <span aria-hidden className="h-3.5 w-3.5 shrink-0 animate-spin rounded-full border-2 border-white/20 border-t-white" />
        <span className="min-w-0 flex-1 truncate">{line}</span>
        {!status.cancelling && (
          <button type="button" onClick={() => void cancelFolderSync()} className="shrink-0 text-white/55 hover:text-white">
            {toastText.cancel}
          </button>
        )}
      </div>
    );
  }

  if (summary) {
    return (
      <div role="status" className={pill}>
        {summary.error ? (
          <span aria-hidden className="h-2 w-2 shrink-0 rounded-full bg-red-500" />
        ) : (
          <svg aria-hidden viewBox="0 0 16 16" className="h-4 w-4 shrink-0" fill="none" stroke="#4ade80" strokeWidth="2">
            <path d="M3 8.5l3.2 3L13 5" strokeLinecap="round" strokeLinejoin="round" />
          </svg>
        )}
        <span className="min-w-0 flex-1 truncate">{summary.text}</span>
      </div>
    );
  }

  return null;
}
