// Grant wrapping for the recipients of shared tracks. Not built yet: starting it does nothing.
export function startGrantSync(): void {}

export async function runGrantSync(): Promise<void> {}
