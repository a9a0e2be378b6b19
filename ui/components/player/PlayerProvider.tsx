"use client";
// The player context every page uses. The engine holds the queue and the audio elements; this
// component publishes its state, and the position through a context of its own so that time
// updates re-render only what reads them.
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode, type RefObject } from "react";
import { getBackendClient } from "@/lib/backend";
import { isOffline } from "@/lib/data/connection";
import { playableQueue } from "@/lib/data/playableNow";
import { pageEvents } from "@/lib/events";
import { invokeNative } from "@/lib/native";
import { PlayerEngine, type PlayerServices, type PlayerState } from "@/lib/player/engine";
import { EQ_BAND_LABELS, EQ_MAX_GAIN, EQ_PRESETS, Equalizer, bandsFor, type EqPreset } from "@/lib/player/equalizer";
import { readRecentPlayedOf, recordRecentPlayOf } from "@/lib/player/storage";
import type { QueueTrack } from "@/lib/player/types";
import type { RepeatMode } from "@/lib/player/queue";
import { getActiveUser } from "@/lib/session";
import { currentUserId, openForPlayback } from "@/lib/trackAccess";

export type { QueueTrack } from "@/lib/player/types";
export type { EqPreset } from "@/lib/player/equalizer";
export type { RepeatMode } from "@/lib/player/queue";

export const eqPresets: EqPreset[] = EQ_PRESETS;
export const eqBandLabels = EQ_BAND_LABELS;
export const eqMaxGain = EQ_MAX_GAIN;
export const eqBandsFor = bandsFor;

export interface Player extends PlayerState {
  audioRef: RefObject<HTMLAudioElement | null>;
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

export function playerServices(): PlayerServices {
  return {
    openForPlayback,
    createElement: () => new Audio(),
    equalizer: new Equalizer(),
    recordRecentPlay: (track) => recordRecentPlayOf(getActiveUser(), track),
    recordPlayEvent: (track) => void recordPlayEvent(track),
    clearStreams: () => void invokeNative("playback_clear").catch(() => {}),
  };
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
    let unsubscribe = () => {};
    try {
      const { data } = getBackendClient().auth.onAuthStateChange((event) => {
        if (event === "SIGNED_OUT") setTimeout(engine.signOut, 0);
      });
      unsubscribe = () => data.subscription.unsubscribe();
    } catch {
      // the window event still arrives
    }
    return () => {
      window.removeEventListener(pageEvents.notice, onNotice);
      window.removeEventListener(pageEvents.previewPlay, engine.pause);
      window.removeEventListener(pageEvents.signedOut, engine.signOut);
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
