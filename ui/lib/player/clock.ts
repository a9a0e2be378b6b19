// What the pages and tests read of the sound as an element's properties (`audioRef.current`),
// over the engine.
import type { PlayerState } from "./engine";

export interface PlayerClock {
  currentTime: number;
  readonly duration: number;
  readonly paused: boolean;
  readonly ended: boolean;
  muted: boolean;
  volume: number;
  playbackRate: number;
  readonly readyState: number;
  readonly src: string;
  getAttribute(name: string): string | null;
  pause(): void;
  play(): Promise<void>;
  // The engine's latest events, for a failing test's message.
  readonly trace: readonly string[];
  // The silent element the desktop's media controls follow (keeper.ts), for the same.
  readonly session: HTMLAudioElement | null;
}

export interface ClockedPlayer {
  readonly state: PlayerState;
  readonly trace: readonly string[];
  readonly keeper: { readonly element: HTMLAudioElement | null };
  // The queue stopped at the end of its track; the current voice has its first block in.
  readonly atEnd: boolean;
  readonly sounding: boolean;
  livePosition(): number;
  seek(t: number): void;
  toggleMute(): void;
  setVolume(v: number): void;
  setPlaybackRate(r: number): void;
  pause(): void;
  togglePlay(): Promise<void>;
}

export function playerClock(player: ClockedPlayer): PlayerClock {
  return {
    get currentTime() {
      return player.livePosition();
    },
    set currentTime(t: number) {
      player.seek(t);
    },
    get duration() {
      return player.state.duration > 0 ? player.state.duration : NaN;
    },
    get paused() {
      return !player.state.isPlaying;
    },
    get ended() {
      return player.atEnd;
    },
    get muted() {
      return player.state.isMuted;
    },
    set muted(m: boolean) {
      if (m !== player.state.isMuted) player.toggleMute();
    },
    get volume() {
      return player.state.volume;
    },
    set volume(v: number) {
      player.setVolume(v);
    },
    get playbackRate() {
      return player.state.playbackRate;
    },
    set playbackRate(r: number) {
      player.setPlaybackRate(r);
    },
    get readyState() {
      return player.sounding ? 4 : 0;
    },
    get src() {
      return player.state.currentSignedUrl ?? "";
    },
    get trace() {
      return player.trace;
    },
    get session() {
      return player.keeper.element;
    },
    getAttribute: (name: string) => (name === "src" ? player.state.currentSignedUrl : null),
    pause: () => player.pause(),
    play: async () => {
      if (!player.state.isPlaying) await player.togglePlay();
    },
  };
}
