// Folder sync in the pages. Not built yet: starting and stopping do nothing, so a signed-in
// session runs without it.
export async function startFolderSync(_userId: string): Promise<void> {}

export function stopFolderSync(): void {}
