// The shell's update service: a check against the release manifest, then a verified install.
import { invoke } from "./core";
import { listen } from "./event";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data: Record<string, never> };

export interface Update {
  currentVersion: string;
  version: string;
  date: string;
  body: string;
  // False where the system's package manager installed the program: it installs the release.
  installable: boolean;
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

interface Offer {
  rid: number;
  currentVersion: string;
  version: string;
  date: string;
  body: string;
  installable?: boolean;
}

export async function checkForUpdate(): Promise<Update | null> {
  const offer = await invoke<Offer | null>("plugin:updater|check");
  if (!offer) return null;
  return {
    currentVersion: offer.currentVersion,
    version: offer.version,
    date: offer.date,
    body: offer.body,
    installable: offer.installable !== false,
    async downloadAndInstall(onEvent) {
      const stop = await listen<{ rid: number } & DownloadEvent>("updater://download", ({ payload }) => {
        if (payload.rid === offer.rid) onEvent?.({ event: payload.event, data: payload.data } as DownloadEvent);
      });
      try {
        await invoke("plugin:updater|download_and_install", { rid: offer.rid });
      } finally {
        stop();
      }
    },
  };
}
