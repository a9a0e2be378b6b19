// Every text of the folder-sync notice.
const plural = (n: number, one: string) => (n === 1 ? one : `${one}s`);

export const toastText = {
  confirmTitle: (count: number) => `${count} new ${plural(count, "file")} in your synced folders`,
  confirmLine: (size: string) => `${size}. Upload them to Velmor?`,
  skip: "Skip",
  upload: (count: number) => `Upload ${count}`,
  syncing: (name: string, queued: number) => `Syncing ${name}${queued > 0 ? ` · ${queued} more` : ""}`,
  stopping: (name: string) => `Stopping after ${name}…`,
  cancel: "Cancel",
  added: (count: number) => `Added ${count} ${plural(count, "track")} from synced folders`,
  heldTitle: (count: number) => `${count} synced ${plural(count, "file")} waiting`,
  heldLine: (count: number) =>
    `Encryption isn't set up on this computer, so ${count === 1 ? "it" : "they"} would be stored unencrypted. Set up encryption to keep ${count === 1 ? "it" : "them"} private, or upload synced files unencrypted from now on (you can change that in Settings › Privacy).`,
  setUpKeys: "Set up encryption",
  uploadPlain: "Upload unencrypted",
  later: "Later",
};
