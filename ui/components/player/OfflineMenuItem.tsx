"use client";
// The menu entry that keeps a track on this computer or removes its download.
import { pageEvents } from "@/lib/events";
import { downloadForOffline, isOnThisComputer, isSyncedTrack, removeDownload, useDownloadsVersion } from "@/lib/trackAccess";

export const offlineText = {
  onThisComputer: "On this computer",
  remove: "Remove download",
  download: "Make available offline",
  removed: "Download removed.",
  downloading: "Downloading for offline…",
  done: "Available offline.",
} as const;

const notice = (text: string) => window.dispatchEvent(new CustomEvent(pageEvents.notice, { detail: text }));

const itemClass = "flex w-full items-center gap-2 px-3 py-1.5 text-left text-sm text-white/90 outline-none hover:bg-white/10 focus:bg-white/15";

export default function OfflineMenuItem({ trackId, close }: { trackId: string; close: () => void }) {
  useDownloadsVersion();
  if (isSyncedTrack(trackId)) {
    return (
      <div className={itemClass} role="menuitem" aria-disabled="true">
        <svg viewBox="0 0 24 24" className="h-4 w-4 text-green-400" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
          <path d="M5 12l5 5L20 7" />
        </svg>
        {offlineText.onThisComputer}
      </div>
    );
  }
  const downloaded = isOnThisComputer(trackId);
  const act = async () => {
    close();
    if (downloaded) {
      await removeDownload(trackId);
      notice(offlineText.removed);
      return;
    }
    notice(offlineText.downloading);
    notice((await downloadForOffline(trackId)) ?? offlineText.done);
  };
  return (
    <button
      type="button"
      role="menuitem"
      tabIndex={-1}
      className={itemClass}
      onMouseDown={() => void act()}
      onClick={(e) => e.detail === 0 && void act()}
    >
      <svg viewBox="0 0 24 24" className="h-4 w-4" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
        {downloaded ? <path d="M5 12h14" /> : <path d="M12 4v12m0 0l-5-5m5 5l5-5M5 20h14" />}
      </svg>
      {downloaded ? offlineText.remove : offlineText.download}
    </button>
  );
}
