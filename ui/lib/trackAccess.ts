// Where a track's bytes come from, as one face for the pages and the player: the rows and signed
// URLs (access/records), key grants (access/grants), the copies on this computer (access/offline)
// and opening a track to play (access/playback). Loading it starts the listeners that keep them
// current across sign-ins.
import { getBackendClient } from "./backend";
import { pageEvents } from "./events";
import { refreshDownloads, refreshSyncedTracks } from "./access/offline";
import { forgetTrackRecords, setKnownUser } from "./access/records";

export type { EncryptionInfo, SourceArg } from "./commands";
export { accessText, webPlaybackUnavailableText } from "./access/text";
export {
  currentUserId, forgetTrackRecord, getTrackRecord, plainUrlSeconds, remoteStreamSeconds, signedTrackUrl, trackColumns,
  type AccessTrack,
} from "./access/records";
export { buildEncryptionInfo, fetchKeyGrant, grantFor, type KeyGrant } from "./access/grants";
export {
  downloadForOffline, isOnThisComputer, isSyncedTrack, offlineEntryFor, offlineExtension, refreshDownloads, refreshSyncedTracks,
  removeDownload, useDownloadsVersion, type OfflineEntry,
} from "./access/offline";
export { openForPlayback, openToPlay, webCopySource, type WebCopySource } from "./access/playback";

export const canSaveSharedTracks = true;

let started = false;

export function startTrackAccess(): void {
  if (started || typeof window === "undefined") return;
  started = true;
  void refreshDownloads();
  getBackendClient().auth.onAuthStateChange((event, session) => {
    setKnownUser(session?.user?.id ?? null);
    if (event !== "SIGNED_IN" && event !== "SIGNED_OUT") return;
    forgetTrackRecords();
    // Outside the client's own callback: it holds its session lock while listeners run.
    setTimeout(() => {
      void refreshDownloads();
      void refreshSyncedTracks();
    }, 0);
  });
  window.addEventListener(pageEvents.syncedFilesChanged, () => void refreshSyncedTracks());
}

startTrackAccess();
