"use client";
// The player context every page uses. The engine holds the queue and plays the audio; this
// component publishes its state, and the position through a context of its own so that time
// updates re-render only what reads them. It also hands the engine the signed-in user, whose last
// played entry comes back after a restart.
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode, type RefObject } from "react";
import { getBackendClient } from "@/lib/backend";
import { isOffline } from "@/lib/data/connection";
import { playableQueue } from "@/lib/data/playableNow";
import { pageEvents } from "@/lib/events";
import { invokeNative } from "@/lib/native";
import { PlayerEngine, type PlayerClock, type PlayerServices, type PlayerState } from "@/lib/player/engine";
import { EQ_BAND_LABELS, EQ_MAX_GAIN, EQ_PRESETS, bandsFor, type EqPreset } from "@/lib/player/equalizer";
import { browserKeeperHost } from "@/lib/player/keeper";
import { defaultContext } from "@/lib/player/output";
import { readRecentPlayedOf, recordRecentPlayOf } from "@/lib/player/storage";
import type { QueueTrack } from "@/lib/player/types";
import type { RepeatMode } from "@/lib/player/queue";
import { getActiveUser } from "@/lib/session";
import { currentUserId, openToPlay } from "@/lib/trackAccess";

export type { QueueTrack } from "@/lib/player/types";
export type { PlayerClock } from "@/lib/player/engine";
export type { EqPreset } from "@/lib/player/equalizer";
export type { RepeatMode } from "@/lib/player/queue";

export const eqPresets: EqPreset[] = EQ_PRESETS;
export const eqBandLabels = EQ_BAND_LABELS;
export const eqMaxGain = EQ_MAX_GAIN;
export const eqBandsFor = bandsFor;

export interface Player extends PlayerState {
  // The sound's clock and switches, read as an audio element's.
  audioRef: RefObject<PlayerClock | null>;
  loadQueue(tracks: QueueTrack[], source?: string): void;
  playAt(index: number): void;
  playTracks(tracks: QueueTrack[], index: number, source?: string): void;
  showNotice(text: string): void;
  togglePlay(): void;
  seek(seconds: number): void;
  next(): void;
  prev(): void;
  setVolume(volume: number): void;
  toggleMute(): void;
  toggleShuffle(): void;
  setSleepTimer(minutes: number | null): void;
  removeFromQueue(index: number): void;
  reorderQueue(from: number, to: number): void;
  playNext(track: QueueTrack): void;
  setCrossfade(seconds: number): void;
  setEQ(id: string): void;
  eqPresets: EqPreset[];
  setCustomEQ(bands: number[]): void;
  setPlaybackRate(rate: number): void;
  toggleRepeat(): void;
  repeatMode: RepeatMode;
}

const PlayerContext = createContext<Player | null>(null);
const PositionContext = createContext(0);

async function recordPlayEvent(track: QueueTrack) {
  try {
    const userId = await currentUserId();
    if (userId) await getBackendClient().from("user_play_events").insert({ user_id: userId, track_id: track.id });
  } catch {
    // a missed count
  }
}

// A plain track's signed address, opened as a stream of the program like every other track.
async function openStream(track: QueueTrack, url: string): Promise<string | null> {
  const userId = await currentUserId();
  if (!userId) return null;
  const opened = await invokeNative("playback_open", {
    args: { userId, trackId: track.id, format: track.format ?? null, source: { kind: "remote", url }, encryption: null },
  });
  return typeof opened === "string" ? opened : null;
}

async function fetchBlock(url: string, signal: AbortSignal): Promise<ArrayBuffer> {
  const response = await fetch(url, { signal, cache: "no-store" });
  if (!response.ok) throw new Error(`status ${response.status}`);
  return response.arrayBuffer();
}

export function playerServices(): PlayerServices {
  return {
    openForPlayback: openToPlay,
    openStream,
    createContext: defaultContext,
    fetchBlock,
    keeper: browserKeeperHost(() => new Audio()),
    userId: getActiveUser,
    recordRecentPlay: (track) => recordRecentPlayOf(getActiveUser(), track),
    recordPlayEvent: (track) => void recordPlayEvent(track),
    clearStreams: () => void invokeNative("playback_clear").catch(() => {}),
  };
}

const restoreLookMs = 250;
const restoreGiveUpMs = 60_000;

function restoreWhenStarted(engine: PlayerEngine, userId: string) {
  const since = Date.now();
  const look = () => {
    if (getActiveUser() === userId) engine.restore(userId);
    else if (Date.now() - since < restoreGiveUpMs) setTimeout(look, restoreLookMs);
  };
  setTimeout(look, 0);
}

export function PlayerProvider({ children, services }: { children: ReactNode; services?: () => PlayerServices }) {
  const [engine] = useState(() => new PlayerEngine((services ?? playerServices)()));
  const state = useSyncExternalStore(engine.subscribe, engine.getState);
  const position = useSyncExternalStore(engine.subscribePosition, engine.getPosition);

  useEffect(() => {
    const onNotice = (e: Event) => engine.showNotice(String((e as CustomEvent).detail ?? ""));
    window.addEventListener(pageEvents.notice, onNotice);
    window.addEventListener(pageEvents.previewPlay, engine.pause);
    window.addEventListener(pageEvents.signedOut, engine.signOut);
    window.addEventListener("pagehide", engine.persist);
    let unsubscribe = () => {};
    try {
      const { data } = getBackendClient().auth.onAuthStateChange((event, session) => {
        if (event === "SIGNED_OUT") setTimeout(engine.signOut, 0);
        // The user's last entry comes back once their session has started (past the checks of
        // lib/session.ts), paused where it stood.
        else if ((event === "INITIAL_SESSION" || event === "SIGNED_IN") && session?.user?.id) restoreWhenStarted(engine, session.user.id);
      });
      unsubscribe = () => data.subscription.unsubscribe();
    } catch {
      // the window event still arrives
    }
    return () => {
      window.removeEventListener(pageEvents.notice, onNotice);
      window.removeEventListener(pageEvents.previewPlay, engine.pause);
      window.removeEventListener(pageEvents.signedOut, engine.signOut);
      window.removeEventListener("pagehide", engine.persist);
      unsubscribe();
      engine.stop();
    };
  }, [engine]);

  const player = useMemo<Player>(
    () => ({
      ...state,
      audioRef: engine.audioRef,
      eqPresets,
      loadQueue: engine.loadQueue,
      playAt: (index) => void engine.playAt(index),
      playTracks: (tracks, index, source) => {
        // Offline, a track that is not on this computer says why at once instead of waiting.
        const queue = playableQueue(tracks, index, isOffline());
        if ("refused" in queue) engine.showNotice(queue.refused);
        else void engine.playTracks(queue.tracks, queue.index, source);
      },
      showNotice: engine.showNotice,
      togglePlay: () => void engine.togglePlay(),
      seek: engine.seek,
      next: engine.next,
      prev: engine.prev,
      setVolume: engine.setVolume,
      toggleMute: engine.toggleMute,
      toggleShuffle: engine.toggleShuffle,
      setSleepTimer: engine.setSleepTimer,
      removeFromQueue: engine.removeFromQueue,
      reorderQueue: engine.reorderQueue,
      playNext: engine.playNext,
      setCrossfade: engine.setCrossfade,
      setEQ: engine.setEQ,
      setCustomEQ: engine.setCustomEQ,
      setPlaybackRate: engine.setPlaybackRate,
      toggleRepeat: engine.toggleRepeat,
    }),
    [state, engine],
  );
  return (
    <PlayerContext.Provider value={player}>
      <PositionContext.Provider value={position}>{children}</PositionContext.Provider>
    </PlayerContext.Provider>
  );
}

export function usePlayer(): Player {
  const player = useContext(PlayerContext);
  if (!player) throw new Error("usePlayer outside PlayerProvider");
  return player;
}

export function usePlayerPosition(): number {
  return useContext(PositionContext);
}

// The signed-in user's recent plays, newest first.
export function readRecentPlayed(): QueueTrack[] {
  return readRecentPlayedOf(getActiveUser());
}

export function isUnplayableHere(_track: QueueTrack): boolean {
  return false;
}
