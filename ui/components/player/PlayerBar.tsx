"use client";
// The player's face at the bottom of every page: the current track, the transport, the waveform or
// the scrubber, the queue, sharing, volume, and the notice pill above it.
import { lazy, Suspense } from "react";
import { formatTime } from "@/lib/player/controls";
import { playerText } from "@/lib/player/text";
import type { QueueTrack } from "@/lib/player/types";
import { isEncrypted } from "@/lib/trackFacts";
import { IconButton, RepeatButton, SleepTimer, Transport, VolumeControls } from "./controls";
import FullScreenPlayer from "./FullScreenPlayer";
import { QueueIcon, ShareIcon } from "./icons";
import NoticePill from "./NoticePill";
import { usePlayer, usePlayerPosition, type Player } from "./PlayerProvider";
import QueuePanel from "./QueuePanel";
import Scrubber from "./Scrubber";
import TrackCover from "./TrackCover";
import { usePlayerBar } from "./usePlayerBar";
import WaveformCanvas from "./WaveformCanvas";
import { barText } from "./barText";

const ShareDialog = lazy(() => import("@/components/sharing/ShareDialog"));

// Only this reads the position, so time updates re-render nothing else of the bar.
function Position() {
  return <span className="w-10 shrink-0 text-right text-xs tabular-nums text-white/60">{formatTime(usePlayerPosition())}</span>;
}

function Seekbar({ player, track, height, failed, fail }: { player: Player; track: QueueTrack; height: number; failed: boolean; fail(): void }) {
  if (!player.currentSignedUrl || failed) return <Scrubber />;
  return (
    <WaveformCanvas
      url={player.currentSignedUrl}
      trackId={track.id}
      audio={player.audioRef.current}
      height={height}
      onSeek={player.seek}
      onFail={fail}
      share={!isEncrypted(track)}
    />
  );
}

export default function PlayerBar() {
  const player = usePlayer();
  const bar = usePlayerBar(player);
  const { track, wide } = bar;

  if (!track) return <NoticePill notice={player.notice} bottom={16} />;

  const duration = <span className="w-10 shrink-0 text-xs tabular-nums text-white/60">{formatTime(player.duration)}</span>;
  const seekbar = (height: number) => (
    <Seekbar player={player} track={track} height={height} failed={bar.waveformFailed} fail={bar.failWaveform} />
  );
  const queueButton = (
    <IconButton label={playerText.queue} on={bar.queueOpen} onClick={bar.toggleQueue}>
      <QueueIcon className="h-5 w-5" />
    </IconButton>
  );

  return (
    <>
      <NoticePill notice={player.notice} bottom={bar.height + 12} />
      {bar.queueOpen && <QueuePanel player={player} bottom={bar.height} />}
      <section
        ref={bar.barRef}
        data-testid="player-bar"
        aria-label={barText.player}
        className="fixed inset-x-0 bottom-0 z-40 border-t border-white/10 bg-neutral-950 px-3 py-2 text-white"
      >
        {/* A change of track is said once, politely, by screen readers. */}
        <p className="sr-only" aria-live="polite" aria-atomic="true">
          {barText.nowPlaying(track.title || playerText.untitled, track.artist)}
        </p>
        <div className="flex items-center gap-3">
          <button
            type="button"
            data-expand-player
            onClick={() => bar.setFullOpen(true)}
            className="flex min-w-0 items-center gap-3 text-left lg:w-64 lg:shrink-0"
          >
            <span className="sr-only">{playerText.expand}: </span>
            <TrackCover track={track} size={44} />
            <span className="min-w-0">
              <span className="block truncate text-sm font-medium">{track.title || playerText.untitled}</span>
              <span className="block truncate text-xs text-white/60">{track.artist || playerText.unknownArtist}</span>
            </span>
          </button>

          {wide ? (
            <>
              <div className="flex min-w-0 flex-1 items-center gap-2">
                <Transport player={player} />
                <SleepTimer player={player} open={bar.sleepOpen} setOpen={bar.setSleepOpen} />
                <RepeatButton player={player} withTitle />
                <div className="flex min-w-0 flex-1 flex-col justify-center">
                  {seekbar(40)}
                  <div className="mt-0.5 flex justify-between">
                    <Position />
                    {duration}
                  </div>
                </div>
              </div>
              <div className="flex shrink-0 items-center gap-1">
                <IconButton
                  label={playerText.share}
                  title={playerText.shareTitle}
                  onClick={() => bar.setShareTarget({ id: track.id, title: track.title })}
                >
                  <ShareIcon className="h-4 w-4" />
                </IconButton>
                {queueButton}
                <VolumeControls player={player} />
              </div>
            </>
          ) : (
            <div className="ml-auto flex items-center gap-1">
              {queueButton}
              <Transport player={player} withShuffle={false} />
            </div>
          )}
        </div>
        {!wide && (
          <div className="mt-1 flex items-center gap-2">
            <Position />
            <div className="min-w-0 flex-1">{seekbar(32)}</div>
            {duration}
          </div>
        )}
      </section>
      {bar.fullOpen && (
        <FullScreenPlayer
          player={player}
          track={track}
          close={() => bar.setFullOpen(false)}
          waveformFailed={bar.waveformFailed}
          failWaveform={bar.failWaveform}
        />
      )}
      {bar.shareTarget && (
        <Suspense fallback={null}>
          <ShareDialog trackId={bar.shareTarget.id} trackTitle={bar.shareTarget.title} onClose={() => bar.setShareTarget(null)} />
        </Suspense>
      )}
    </>
  );
}
