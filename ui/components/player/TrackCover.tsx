// A queue entry's cover, or the placeholder when it has none.
import CoverPlaceholder from "@/components/CoverPlaceholder";
import type { QueueTrack } from "@/lib/player/types";

export default function TrackCover({ track, size, className = "rounded-md" }: { track: QueueTrack; size: number; className?: string }) {
  return (
    <span className={`block shrink-0 overflow-hidden ${className}`} style={{ width: size, height: size }}>
      {track.cover_art_url ? <img src={track.cover_art_url} alt="" className="h-full w-full object-cover" /> : <CoverPlaceholder />}
    </span>
  );
}
