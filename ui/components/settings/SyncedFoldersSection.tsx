"use client";
import { useCallback, useEffect, useState } from "react";
import { getBackendClient } from "@/lib/backend";
import { errorText } from "@/lib/errors";
import { pageEvents, raise } from "@/lib/events";
import {
  addSyncedFolder,
  cancelFolderSync,
  folderSyncUser,
  forgetSyncedFiles,
  listImportedFiles,
  listSyncedFolders,
  previewSyncedFolder,
  removeSyncedFolder,
  startFolderSync,
  useFolderSyncStatus,
  type FolderPreview,
  type SyncedFolder,
} from "@/lib/folder-sync/client";
import { invokeNative } from "@/lib/native";
import { isSiteError, site } from "@/lib/site";
import { formatBytes } from "@/lib/upload/names";
import { Card, quietLook } from "./Card";
import { backendReads, findImportedTracks, type FoundTrack } from "./importedTracks";
import { momentText } from "@/lib/dates";
import { Dialog } from "@/components/library/Dialog";
import { FolderGlyph } from "@/components/library/icons";

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export const foldersText = {
  title: "Synced folders",
  add: "Add folder",
  checking: "Checking…",
  choose: "Choose a folder to sync",
  about: "Audio in these folders is uploaded and encrypted automatically, including anything you export there later. It plays from the file on this computer, no download needed.",
  none: "No synced folders yet.",
  missing: "Folder not found. Reconnect the drive or remove it.",
  remove: "Remove",
  removeHint: "Stop syncing this folder",
  syncing: (name: string, queued: number) => `Syncing ${name}${queued > 0 ? ` · ${queued} more` : ""}`,
  stopping: (name: string) => `Stopping after ${name}…`,
  cancel: "Cancel",
  imported: (n: number) => `${plural(n, "track")} uploaded by folder sync`,
  review: "Review & delete",
  footnote: "Syncs while Velmor is open. Removing a folder keeps the tracks already uploaded.",
  previewTitle: (name: string) => `Sync “${name}”?`,
  previewBody: (count: number, bytes: number) => `This folder has ${plural(count, "audio file")} (${formatBytes(bytes)}).`,
  uploadAll: (count: number) => `Upload all ${count}`,
  onlyNew: "Only new files from now on",
  dialogTitle: "Tracks uploaded by folder sync",
  dialogAbout: "Newest first. Ticked tracks will be deleted from Velmor. Your files on this computer aren't touched and won't upload again.",
  finding: "Finding tracks…",
  gone: "None of them are in your library anymore.",
  around: "Also uploaded around the same time",
  untitled: "Untitled",
  selectAll: "Select all",
  selectNone: "Select none",
  deleteTracks: (n: number) => `Delete ${plural(n, "track")}`,
  keep: "Keep",
  yesDelete: (n: number) => `Yes, delete ${n}`,
  deleting: (done: number, total: number) => `Deleting ${done} of ${total}…`,
  failed: (n: number) => `${plural(n, "track")} couldn't be deleted. Try again.`,
};
const t = foldersText;

function ImportedTracksDialog({ userId, onClose }: { userId: string; onClose(): void }) {
  const [rows, setRows] = useState<FoundTrack[] | null>(null);
  const [ticked, setTicked] = useState(new Set<string>());
  const [confirming, setConfirming] = useState(false);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    findImportedTracks(backendReads(getBackendClient(), userId, () => listImportedFiles(userId))).then(
      (found) => {
        setRows(found);
        setTicked(new Set(found.filter((r) => r.path).map((r) => r.id)));
      },
      (reason) => setError(errorText(reason)),
    );
  }, [userId]);

  const toggle = (id: string) => {
    setConfirming(false);
    setTicked((set) => {
      const next = new Set(set);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  };
  const remove = async () => {
    const chosen = (rows ?? []).filter((r) => ticked.has(r.id));
    setProgress({ done: 0, total: chosen.length });
    const deleted: FoundTrack[] = [];
    for (const [i, row] of chosen.entries()) {
      try {
        await site.deleteTrack(row.id);
        deleted.push(row);
      } catch (reason) {
        if (isSiteError(reason, 404)) deleted.push(row);
      }
      setProgress({ done: i + 1, total: chosen.length });
    }
    await forgetSyncedFiles(userId, deleted.flatMap((r) => (r.path ? [r.path] : []))).catch(() => {});
    raise(pageEvents.refresh);
    const failed = chosen.length - deleted.length;
    if (failed === 0) return onClose();
    const gone = new Set(deleted.map((r) => r.id));
    setError(t.failed(failed));
    setProgress(null);
    setConfirming(false);
    setRows((all) => (all ?? []).filter((r) => !gone.has(r.id)));
    setTicked(new Set(chosen.filter((r) => !gone.has(r.id)).map((r) => r.id)));
  };

  const deleting = progress !== null;
  const all = rows !== null && rows.length > 0 && rows.every((r) => ticked.has(r.id));
  return (
    <Dialog label={t.dialogTitle} onClose={() => !deleting && onClose()} layer="z-50" className="w-[520px] max-w-full">
        <div className="flex justify-between">
          <h2 className="text-base font-semibold text-white">{t.dialogTitle}</h2>
          <button type="button" aria-label="Close" disabled={deleting} onClick={onClose} className="text-white/60">
            ✕
          </button>
        </div>
        <p className="mt-1 text-xs text-white/50">{t.dialogAbout}</p>
        {rows === null && !error && <p className="mt-4 text-sm text-white/50">{t.finding}</p>}
        {rows?.length === 0 && <p className="mt-4 text-sm text-white/50">{t.gone}</p>}
        <ul className="mt-3 space-y-1">
          {rows?.map((row, i) => (
            <li key={row.id}>
              {!row.path && (i === 0 || rows[i - 1]!.path) && <p className="mt-3 text-xs text-white/55">{t.around}</p>}
              <label className="flex items-center gap-3 rounded px-2 py-1.5 hover:bg-white/5">
                <input type="checkbox" checked={ticked.has(row.id)} disabled={deleting} onChange={() => toggle(row.id)} />
                <span className="min-w-0 flex-1">
                  <span className="block truncate text-sm text-white">{row.title || row.original_filename || t.untitled}</span>
                  <span className="block truncate text-xs text-white/55">{[row.artist, row.original_filename].filter(Boolean).join(" · ")}</span>
                </span>
                <span className="text-xs text-white/55">
                  {momentText(row.created_at)}
                </span>
              </label>
            </li>
          ))}
        </ul>
        {error && <p className="mt-3 text-sm text-red-400">{error}</p>}
        <div className="mt-4 flex items-center justify-between">
          <button type="button" className={quietLook} disabled={deleting || !rows?.length} onClick={() => setTicked(all ? new Set() : new Set(rows!.map((r) => r.id)))}>
            {all ? t.selectNone : t.selectAll}
          </button>
          {deleting ? (
            <span className="text-xs text-white/60">{t.deleting(progress.done, progress.total)}</span>
          ) : confirming ? (
            <span className="flex gap-2">
              <button type="button" className={quietLook} onClick={() => setConfirming(false)}>{t.keep}</button>
              <button type="button" className="rounded-full bg-red-600 px-3 py-1 text-xs text-white" onClick={() => void remove()}>{t.yesDelete(ticked.size)}</button>
            </span>
          ) : (
            <button type="button" className="rounded-full bg-red-600 px-3 py-1 text-xs text-white disabled:opacity-50" disabled={ticked.size === 0} onClick={() => setConfirming(true)}>
              {t.deleteTracks(ticked.size)}
            </button>
          )}
        </div>
    </Dialog>
  );
}

export default function SyncedFoldersSection({ userId }: { userId: string }) {
  const status = useFolderSyncStatus();
  const [folders, setFolders] = useState<SyncedFolder[] | null>(null);
  const [imported, setImported] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [preview, setPreview] = useState<FolderPreview | null>(null);
  const [reviewing, setReviewing] = useState(false);

  const load = useCallback(async () => {
    try {
      if (folderSyncUser() !== userId) await startFolderSync(userId);
      const [list, files] = await Promise.all([listSyncedFolders(userId), listImportedFiles(userId)]);
      setFolders(list);
      setImported(files.length);
    } catch (reason) {
      setError(errorText(reason));
      setFolders([]);
    }
  }, [userId]);
  useEffect(() => void load(), [load, status.finishedAt]);

  const add = async (path: string, importExisting: boolean) => {
    setPreview(null);
    try {
      await addSyncedFolder(userId, path, importExisting);
      await load();
    } catch (reason) {
      setError(errorText(reason));
    }
  };
  const choose = async () => {
    setError(null);
    const picked = await invokeNative("plugin:dialog|open", { options: { directory: true, multiple: false, title: t.choose } }).catch((reason) => {
      setError(errorText(reason));
      return null;
    });
    if (typeof picked !== "string") return;
    setChecking(true);
    try {
      const found = await previewSyncedFolder(userId, picked);
      if (found.count === 0) await add(found.path, false);
      else setPreview(found);
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setChecking(false);
    }
  };
  const remove = async (path: string) => {
    setError(null);
    try {
      await removeSyncedFolder(userId, path);
      await load();
    } catch (reason) {
      setError(errorText(reason));
    }
  };

  return (
    <Card
      title={t.title}
      action={
        <button type="button" className={quietLook} disabled={checking} onClick={() => void choose()}>
          {checking ? t.checking : t.add}
        </button>
      }
    >
      <p className="mb-3 text-xs text-white/50">{t.about}</p>
      {folders === null ? (
        <div className="h-10 animate-pulse rounded bg-white/5" />
      ) : folders.length === 0 ? (
        <p className="text-sm text-white/50">{t.none}</p>
      ) : (
        <ul className="space-y-2">
          {folders.map((f) => (
            <li key={f.path} className="flex items-center gap-3">
              <FolderGlyph className="h-5 w-5 shrink-0 text-white/70" />
              <span className="min-w-0 flex-1">
                <span className="block truncate text-sm text-white">{f.name}</span>
                <span className={`block truncate text-xs ${f.exists ? "text-white/55" : "text-amber-300"}`} title={f.path}>
                  {f.exists ? f.path : t.missing}
                </span>
              </span>
              <button type="button" className={quietLook} title={t.removeHint} onClick={() => void remove(f.path)}>
                {t.remove}
              </button>
            </li>
          ))}
        </ul>
      )}
      {status.current && (
        <div className="mt-3 flex items-center justify-between text-xs text-white/60">
          <span>{status.cancelling ? t.stopping(status.current) : t.syncing(status.current, status.queued)}</span>
          {!status.cancelling && (
            <button type="button" className={quietLook} onClick={() => void cancelFolderSync()}>
              {t.cancel}
            </button>
          )}
        </div>
      )}
      {error && <p className="mt-3 text-sm text-red-400">{error}</p>}
      {imported > 0 && (
        <div className="mt-3 flex items-center justify-between text-xs text-white/60">
          <span>{t.imported(imported)}</span>
          <button type="button" className={quietLook} onClick={() => setReviewing(true)}>
            {t.review}
          </button>
        </div>
      )}
      <p className="mt-4 text-[11px] text-white/55">{t.footnote}</p>
      {preview && (
        <Dialog label={t.previewTitle(preview.name)} onClose={() => setPreview(null)} layer="z-50" className="w-[420px] max-w-full">
            <h2 className="text-base font-semibold text-white">{t.previewTitle(preview.name)}</h2>
            <p className="mt-2 text-sm text-white/70">{t.previewBody(preview.count, preview.bytes)}</p>
            <div className="mt-4 flex flex-wrap gap-2">
              <button type="button" className="rounded-full bg-white px-3 py-1.5 text-xs text-black" onClick={() => void add(preview.path, true)}>{t.uploadAll(preview.count)}</button>
              <button type="button" className={quietLook} onClick={() => void add(preview.path, false)}>{t.onlyNew}</button>
              <button type="button" className={quietLook} onClick={() => setPreview(null)}>{t.cancel}</button>
            </div>
        </Dialog>
      )}
      {reviewing && (
        <ImportedTracksDialog
          userId={userId}
          onClose={() => {
            setReviewing(false);
            void load();
          }}
        />
      )}
    </Card>
  );
}
