// Saving a track of the library in the download folder under its title: a plain track from its
// stored object, an encrypted one decrypted on this computer.
import { getBackendClient } from "@/lib/backend";
import { openForPlayback } from "@/lib/trackAccess";
import { saveDecryptedAs, saveSignedUrlAs } from "./download";
import { downloadName } from "./format";
import { isEncrypted, type EncryptionFacts } from "@/lib/trackFacts";

export interface DownloadableTrack extends EncryptionFacts {
  id: string;
  title?: string | null;
  format?: string | null;
}

export async function downloadTrack(track: DownloadableTrack): Promise<boolean> {
  const name = downloadName(track.title, track.format);
  if (isEncrypted(track)) return saveDecryptedAs(track.id, name, openForPlayback);
  if (!track.storage_path) return false;
  const { data } = await getBackendClient().storage.from("tracks").createSignedUrl(track.storage_path, 60, { download: name });
  return data?.signedUrl ? saveSignedUrlAs(data.signedUrl, name) : false;
}
