// The choice, per account on this computer, to upload without encryption and without being
// asked each time. It is off unless the user turned it on; anything unreadable counts as off.
export const plainUploadsKey = "velmor-plain-uploads";

function chosenAccounts(): string[] {
  try {
    const saved: unknown = JSON.parse(localStorage.getItem(plainUploadsKey) ?? "[]");
    return Array.isArray(saved) ? saved.filter((id): id is string => typeof id === "string") : [];
  } catch {
    return [];
  }
}

export function plainUploadsChosen(userId: string): boolean {
  return chosenAccounts().includes(userId);
}

// A choice that cannot be stored is simply not remembered: the next upload asks again.
export function choosePlainUploads(userId: string, chosen: boolean): void {
  const others = chosenAccounts().filter((id) => id !== userId);
  try {
    localStorage.setItem(plainUploadsKey, JSON.stringify(chosen ? [...others, userId] : others));
  } catch {
    // nothing remembered
  }
}
