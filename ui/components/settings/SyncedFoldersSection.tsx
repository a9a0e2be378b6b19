// Placeholder until synced folders are managed here.
export default function SyncedFoldersSection(_: { userId: string }) {
  return null;
}
