"use client";
// The player context every page uses. Playback is not built yet: the context has its full shape,
// an empty queue, and operations that change nothing.
import { createContext, useContext, useMemo, useRef, type ReactNode, type RefObject } from "react";

export interface QueueTrack {
  id: string;
  title: string;
  artist: string | null;
  storage_path: string;
  format: string | null;
  duration: number | null;
  cover_art_url: string | null;
  encryption_version: number | null;
  web_storage_path: string | null;
}

export interface EqPreset {
  id: string;
  label: string;
  bands: number[];
}

export const eqPresets: EqPreset[] = [
  { id: "flat", label: "Flat", bands: [0, 0, 0, 0, 0] },
  { id: "bass-boost", label: "Bass Boost", bands: [6, 4, 0, -1, -1] },
  { id: "treble-boost", label: "Treble Boost", bands: [-1, 0, 0, 4, 6] },
  { id: "vocal", label: "Vocal", bands: [-2, 0, 4, 3, 0] },
  { id: "electronic", label: "Electronic", bands: [5, 2, -2, 1, 4] },
];

export const eqBandLabels = ["60", "250", "1k", "4k", "12k"];
export const eqMaxGain = 12;
export const eqBandsFor = (id: string): number[] => [...(eqPresets.find((p) => p.id === id) ?? eqPresets[0]!).bands];

export type RepeatMode = "off" | "all" | "one";

export interface Player {
  queue: QueueTrack[];
  currentIndex: number | null;
  isPlaying: boolean;
  duration: number;
  volume: number;
  isMuted: boolean;
  isShuffle: boolean;
  sleepTimer: number | null;
  sleepTimerSet: number | null;
  audioRef: RefObject<HTMLAudioElement | null>;
  currentSignedUrl: string | null;
  queueSource: string | null;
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
  crossfadeSecs: number;
  setCrossfade(seconds: number): void;
  eqPreset: string;
  setEQ(id: string): void;
  eqPresets: EqPreset[];
  customBands: number[];
  setCustomEQ(bands: number[]): void;
  playbackRate: number;
  setPlaybackRate(rate: number): void;
  repeatMode: RepeatMode;
  toggleRepeat(): void;
  notice: string | null;
}

const PlayerContext = createContext<Player | null>(null);
const PositionContext = createContext(0);

const nothing = () => {};

export function PlayerProvider({ children }: { children: ReactNode }) {
  const audioRef = useRef<HTMLAudioElement | null>(null);
  const player = useMemo<Player>(
    () => ({
      queue: [],
      currentIndex: null,
      isPlaying: false,
      duration: 0,
      volume: 1,
      isMuted: false,
      isShuffle: false,
      sleepTimer: null,
      sleepTimerSet: null,
      audioRef,
      currentSignedUrl: null,
      queueSource: null,
      loadQueue: nothing,
      playAt: nothing,
      playTracks: nothing,
      showNotice: nothing,
      togglePlay: nothing,
      seek: nothing,
      next: nothing,
      prev: nothing,
      setVolume: nothing,
      toggleMute: nothing,
      toggleShuffle: nothing,
      setSleepTimer: nothing,
      removeFromQueue: nothing,
      reorderQueue: nothing,
      playNext: nothing,
      crossfadeSecs: 0,
      setCrossfade: nothing,
      eqPreset: "flat",
      setEQ: nothing,
      eqPresets,
      customBands: [0, 0, 0, 0, 0],
      setCustomEQ: nothing,
      playbackRate: 1,
      setPlaybackRate: nothing,
      repeatMode: "off",
      toggleRepeat: nothing,
      notice: null,
    }),
    [],
  );
  return (
    <PlayerContext.Provider value={player}>
      <PositionContext.Provider value={0}>{children}</PositionContext.Provider>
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

export function readRecentPlayed(): QueueTrack[] {
  return [];
}

export function isUnplayableHere(_track: QueueTrack): boolean {
  return false;
}
