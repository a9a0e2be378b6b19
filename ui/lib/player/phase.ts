// Where the player stands, as one value. Whether a voice sounds is the decks' to say, and whether
// the user wants sound is the state's `isPlaying`; the phase says what a play, a pause or
// "previous" has to do about the current entry.
export type PlayerPhase =
  // Nothing under way: a voice plays or is paused, or there is none to play.
  | "steady"
  // A start is under way, until its first block comes.
  | "loading"
  // A start of an entry that stood to be opened again, until its address is in.
  | "reloading"
  // The current entry stands without its stream (after a restart of the program, a failure, a start
  // called off): a play opens it again where it stood.
  | "reload"
  // The queue stopped at the end of its track: a play starts it again from its beginning.
  | "ended"
  // The page went.
  | "closed";

export const isLoading = (p: PlayerPhase) => p === "loading" || p === "reloading";

// Whether the current entry must be opened again before it can sound.
export const needsReload = (p: PlayerPhase) => p === "reload" || p === "reloading";

// A start begins: an entry that stood to be opened again keeps saying so until its address is in.
export const starting = (p: PlayerPhase): PlayerPhase => (needsReload(p) ? "reloading" : "loading");

// A start is over, whatever came of it.
export const settled = (p: PlayerPhase): PlayerPhase => (p === "loading" ? "steady" : p === "reloading" ? "reload" : p);

// The current entry's stream is open again.
export const reopened = (p: PlayerPhase): PlayerPhase => (p === "reload" ? "steady" : p === "reloading" ? "loading" : p);
