// What this page load created, removed and changed on the playlists page, laid over every loaded
// list so that a cached or lagging read never brings back a deleted playlist or an old name. It is
// kept per signed-in user: another account signing in on this window starts with nothing.
import type { OwnPlaylistCard, PlaylistsData } from "@/lib/data/playlists";

export interface PlaylistChange {
  name?: string;
  cover_art_path?: string | null;
}

export interface PlaylistMemory {
  created: Map<string, OwnPlaylistCard>;
  removed: Set<string>;
  changes: Map<string, PlaylistChange>;
}

const memories = new Map<string, PlaylistMemory>();

export function memoryOf(userId: string): PlaylistMemory {
  let memory = memories.get(userId);
  if (!memory) {
    memory = { created: new Map(), removed: new Set(), changes: new Map() };
    memories.set(userId, memory);
  }
  return memory;
}

export function forgetMemories(): void {
  memories.clear();
}

function laid<T extends { id: string }>(memory: PlaylistMemory, cards: T[]): T[] {
  return cards.filter((c) => !memory.removed.has(c.id)).map((c) => {
    const change = memory.changes.get(c.id);
    return change ? { ...c, ...change } : c;
  });
}

// Mutates the memory: a loaded id is no longer "created here".
export function mergeLoaded(memory: PlaylistMemory, data: PlaylistsData): PlaylistsData {
  for (const card of [...data.own, ...data.shared]) memory.created.delete(card.id);
  const created = [...memory.created.values()];
  return { own: laid(memory, [...created, ...data.own]), shared: laid(memory, data.shared) };
}

export function rememberCreated(memory: PlaylistMemory, card: OwnPlaylistCard): void {
  memory.created.set(card.id, card);
}

export function rememberChange(memory: PlaylistMemory, id: string, change: PlaylistChange): void {
  memory.changes.set(id, { ...memory.changes.get(id), ...change });
}

export function rememberRemoved(memory: PlaylistMemory, id: string): void {
  memory.removed.add(id);
  memory.created.delete(id);
}
