// The player as the desktop sees it. WebKit publishes the page's Media Session as the system's
// media player (MPRIS: media keys, the desktop's media controls), so the session carries what plays,
// whether it plays and where it stands, and its actions do what the player bar's buttons do. The
// native side hears whether music plays, to keep the computer from suspending meanwhile; its tray
// menu's Play/Pause and Next come back as the event "desktop://media".
import { inNativeShell, invokeNative } from "@/lib/native";
import type { PlayerState } from "./engine";
import type { QueueTrack } from "./types";

// What of the engine the session reads and drives.
export interface SessionPlayer {
  getState(): PlayerState;
  getPosition(): number;
  subscribe(listener: () => void): () => void;
  subscribePosition(listener: () => void): () => void;
  togglePlay(): void | Promise<void>;
  seek(seconds: number): void;
  next(): void;
  prev(): void;
}

export interface SessionHost {
  session: MediaSession | undefined;
  makeMetadata: (init: MediaMetadataInit) => MediaMetadata;
  // Tells the native side whether music plays.
  setPlaying: (playing: boolean) => void;
  // Calls `handler` with each action of the tray menu; returns how to stop.
  onDesktopAction: (handler: (action: string) => void) => () => void;
  now: () => number;
}

export const seekStepSecs = 10;
// A position this far from where the clock would have taken it is a seek.
const jumpSecs = 1;

// Only an address the desktop can fetch on its own is handed over as the cover.
const fetchableCover = (url: string | null): url is string => !!url && /^https?:\/\//i.test(url);

export function trackMetadata(track: QueueTrack | null): MediaMetadataInit | null {
  if (!track) return null;
  return {
    title: track.title,
    artist: track.artist ?? "",
    album: "",
    artwork: fetchableCover(track.cover_art_url) ? [{ src: track.cover_art_url }] : [],
  };
}

export function positionState(state: Pick<PlayerState, "duration" | "playbackRate">, position: number): MediaPositionState | null {
  const { duration, playbackRate } = state;
  if (!Number.isFinite(duration) || duration <= 0) return null;
  return { duration, position: Math.min(Math.max(0, position), duration), playbackRate: playbackRate > 0 ? playbackRate : 1 };
}

export const sessionActions = ["play", "pause", "stop", "previoustrack", "nexttrack", "seekto", "seekbackward", "seekforward"] as const;
export type SessionAction = (typeof sessionActions)[number];

// What each action does to the player.
export function runAction(player: SessionPlayer, action: SessionAction | "playpause" | "next", details: Partial<MediaSessionActionDetails> = {}) {
  const state = player.getState();
  const position = player.getPosition();
  switch (action) {
    case "play":
      if (!state.isPlaying) void player.togglePlay();
      return;
    case "pause":
      if (state.isPlaying) void player.togglePlay();
      return;
    case "playpause":
      void player.togglePlay();
      return;
    case "stop":
      if (state.isPlaying) void player.togglePlay();
      player.seek(0);
      return;
    case "previoustrack":
      return player.prev();
    case "nexttrack":
    case "next":
      return player.next();
    case "seekto":
      if (typeof details.seekTime === "number" && Number.isFinite(details.seekTime)) player.seek(clampTo(state, details.seekTime));
      return;
    case "seekbackward":
      return player.seek(clampTo(state, position - step(details)));
    case "seekforward":
      return player.seek(clampTo(state, position + step(details)));
  }
}

function step(details: Partial<MediaSessionActionDetails>): number {
  const offset = details.seekOffset;
  return typeof offset === "number" && Number.isFinite(offset) && offset > 0 ? offset : seekStepSecs;
}

function clampTo(state: Pick<PlayerState, "duration">, t: number): number {
  const end = Number.isFinite(state.duration) && state.duration > 0 ? state.duration : Infinity;
  return Math.min(Math.max(0, t), end);
}

function defaultHost(): SessionHost {
  const session = typeof navigator !== "undefined" ? navigator.mediaSession : undefined;
  const native = inNativeShell();
  return {
    session,
    makeMetadata: (init) => new MediaMetadata(init),
    setPlaying: (playing) => {
      if (native) void invokeNative("plugin:desktop|playing", { playing }).catch(() => {});
    },
    onDesktopAction: (handler) => {
      if (!native) return () => {};
      let stop: (() => void) | null = null;
      let stopped = false;
      void import("@/lib/shell/event")
        .then(({ listen }) => listen<{ action?: unknown }>("desktop://media", ({ payload }) => handler(String(payload?.action ?? ""))))
        .then((unlisten) => (stopped ? unlisten() : (stop = unlisten)))
        .catch(() => {});
      return () => {
        stopped = true;
        stop?.();
      };
    },
    now: () => Date.now(),
  };
}

// Keeps the session in step with `player` until the returned function is called.
export function bindMediaSession(player: SessionPlayer, host: SessionHost = defaultHost()): () => void {
  const { session } = host;
  let track: QueueTrack | null | undefined;
  let playing = false;
  let rate: number | undefined;
  let duration: number | undefined;
  let mark = { position: 0, at: host.now() };

  const placePosition = () => {
    const position = player.getPosition();
    mark = { position, at: host.now() };
    if (!session?.setPositionState) return;
    const next = positionState(player.getState(), position);
    try {
      session.setPositionState(next ?? undefined);
    } catch {
      // a state the engine refuses changes nothing of the player
    }
  };

  const onState = () => {
    const state = player.getState();
    const current = state.currentIndex === null ? null : (state.queue[state.currentIndex] ?? null);
    if (current !== track) {
      track = current;
      if (session) {
        const init = trackMetadata(current);
        session.metadata = init ? host.makeMetadata(init) : null;
      }
    }
    const changed = state.isPlaying !== playing || state.playbackRate !== rate || state.duration !== duration;
    if (state.isPlaying !== playing) {
      playing = state.isPlaying;
      host.setPlaying(playing);
    }
    if (session) session.playbackState = current ? (state.isPlaying ? "playing" : "paused") : "none";
    rate = state.playbackRate;
    duration = state.duration;
    if (changed) placePosition();
  };

  // A position away from where the clock would have taken it is a seek (or a restart).
  const onPosition = () => {
    const state = player.getState();
    const elapsed = state.isPlaying ? ((host.now() - mark.at) / 1000) * (state.playbackRate || 1) : 0;
    if (Math.abs(player.getPosition() - (mark.position + elapsed)) > jumpSecs) placePosition();
  };

  if (session) {
    for (const action of sessionActions) {
      try {
        session.setActionHandler(action, (details) => runAction(player, action, details));
      } catch {
        // an action this engine does not know
      }
    }
  }
  const stopDesktop = host.onDesktopAction((action) => {
    if (action === "playpause" || action === "next") runAction(player, action);
  });
  const stopState = player.subscribe(onState);
  const stopPosition = player.subscribePosition(onPosition);
  // A page load starts with nothing playing: a hold the page before it left (a reload while
  // music played) goes.
  host.setPlaying(false);
  onState();

  return () => {
    stopState();
    stopPosition();
    stopDesktop();
    if (playing) host.setPlaying(false);
    if (!session) return;
    for (const action of sessionActions) {
      try {
        session.setActionHandler(action, null);
      } catch {
        // as above
      }
    }
    session.metadata = null;
    session.playbackState = "none";
  };
}
