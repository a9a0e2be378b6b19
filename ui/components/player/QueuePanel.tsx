"use client";
// The queue above the bar: what plays now, what comes next, with drag reordering.
import { useState } from "react";
import { playerText } from "@/lib/player/text";
import { CloseIcon } from "./icons";
import type { Player } from "./PlayerProvider";
import TrackCover from "./TrackCover";
import { barText } from "./barText";

export default function QueuePanel({ player, bottom }: { player: Player; bottom: number }) {
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const [dragOver, setDragOver] = useState<number | null>(null);
  const { queue, currentIndex } = player;
  const current = currentIndex === null ? null : queue[currentIndex];
  const upNext = currentIndex === null ? [] : queue.map((t, i) => ({ t, i })).slice(currentIndex + 1);
  return (
    <section
      aria-label={playerText.queue}
      className="fixed right-0 z-40 max-h-[50vh] w-full overflow-y-auto border-t border-white/10 bg-neutral-950 p-4 text-white lg:right-4 lg:w-96 lg:rounded-t-2xl lg:border"
      style={{ bottom }}
    >
      <header className="mb-3 flex items-baseline justify-between">
        <h2 className="text-base font-semibold">{playerText.queue}</h2>
        <span className="text-xs text-white/60">{barText.listed(upNext.length + (current ? 1 : 0))}</span>
      </header>
      {current && (
        <div className="mb-4">
          <h3 className="mb-2 text-xs uppercase tracking-wide text-white/50">{playerText.nowPlaying}</h3>
          <div className="flex items-center gap-3 rounded-lg bg-white/5 p-2">
            <TrackCover track={current} size={40} />
            <div className="min-w-0">
              <p className="truncate text-sm text-emerald-400">{current.title || playerText.untitled}</p>
              <p className="truncate text-xs text-white/60">{current.artist || playerText.unknownArtist}</p>
            </div>
          </div>
        </div>
      )}
      <h3 className="mb-2 text-xs uppercase tracking-wide text-white/50">{playerText.upNext}</h3>
      {upNext.length === 0 ? (
        <p className="text-sm text-white/50">{playerText.nothingQueued}</p>
      ) : (
        <ol className="space-y-1">
          {upNext.map(({ t, i }) => (
            <li
              key={`${t.id}-${i}`}
              draggable
              onDragStart={(e) => {
                setDragFrom(i);
                e.dataTransfer?.setData("text/plain", String(i));
              }}
              onDragOver={(e) => {
                e.preventDefault();
                setDragOver(i);
              }}
              onDragLeave={() => setDragOver((o) => (o === i ? null : o))}
              onDrop={(e) => {
                e.preventDefault();
                if (dragFrom !== null && dragFrom !== i) player.reorderQueue(dragFrom, i);
                setDragFrom(null);
                setDragOver(null);
              }}
              onDragEnd={() => {
                setDragFrom(null);
                setDragOver(null);
              }}
              className={`flex items-center gap-3 rounded-lg p-2 ${dragOver === i ? "bg-white/15" : "hover:bg-white/5"}`}
            >
              <button
                type="button"
                className="flex min-w-0 flex-1 items-center gap-3 rounded text-left outline-none focus-visible:ring-2 focus-visible:ring-white/70"
                onClick={() => player.playAt(i)}
              >
                <span className="sr-only">{playerText.play} </span>
                <TrackCover track={t} size={36} />
                <span className="min-w-0">
                  <span className="block truncate text-sm">{t.title || playerText.untitled}</span>
                  <span className="block truncate text-xs text-white/60">{t.artist || playerText.unknownArtist}</span>
                </span>
              </button>
              <button
                type="button"
                aria-label={`${playerText.remove}: ${t.title || playerText.untitled}`}
                onClick={() => player.removeFromQueue(i)}
                className="rounded-full p-1 text-white/50 hover:bg-white/10 hover:text-white"
              >
                <CloseIcon className="h-4 w-4" />
              </button>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
