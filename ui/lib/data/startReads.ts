// The local copy's answers of the page a start opens, read as soon as the layout runs, beside the
// rest of the layout loading: by the time the guard and the page ask for them, they are in.
import { readAheadOf } from "./localCopy";
import { storedSession } from "./storedSession";

const startPages: Record<string, string[]> = {
  "/home": ["home"],
  "/tracks": ["tracks"],
  "/playlists": ["playlists"],
  "/profile": ["profile"],
  "/shares": ["shared"],
};

export function readStartPageAhead(path: string): void {
  const userId = storedSession()?.user.id;
  const keys = startPages[path.length > 1 ? path.replace(/\/+$/, "") : path];
  if (userId && keys) readAheadOf(userId, keys);
}
