"use client";
// The folder-sync notice. Folder sync is not built yet, so there is never a notice to show.
export default function FolderSyncToast() {
  return null;
}
