// Window events the pages raise for one another.
export const pageEvents = {
  refresh: "velmor:refresh",
  notice: "velmor:notice",
  signedOut: "velmor:signed-out",
  previewPlay: "velmor:preview-play",
  downloadsChanged: "velmor:downloads-changed",
  syncedFilesChanged: "velmor:synced-files-changed",
  showQrSignIn: "velmor:show-qr-sign-in",
  // The backend answers again after it could not be reached.
  backOnline: "velmor:back-online",
} as const;

export function raise(event: string): void {
  window.dispatchEvent(new Event(event));
}
