"use client";
import HideStickyHeader from "@/components/HideStickyHeader";
import LoadError from "@/components/LoadError";
import { RecentCard } from "@/components/library/RecentStrip";
import SharedWithYouSection from "@/components/library/SharedWithYouSection";
import TrackLibrary from "./TrackLibrary";
import { text } from "./text";
import { useTracks } from "./useTracks";

function Skeleton() {
  return (
    <HideStickyHeader>
      <div className="sticky top-0 h-14" />
      <div className="mx-auto max-w-6xl animate-pulse px-6 pt-6">
        <div className="h-7 w-40 rounded bg-white/10" />
        <div className="mt-2 h-4 w-20 rounded bg-white/5" />
        <div className="mt-6 flex gap-4">
          {Array.from({ length: 6 }, (_, i) => (
            <div key={i} className="h-[88px] w-[88px] rounded-lg bg-white/5" />
          ))}
        </div>
        <div className="mt-8 space-y-2">
          {Array.from({ length: 10 }, (_, i) => (
            <div key={i} className="h-12 rounded-lg bg-white/5" />
          ))}
        </div>
      </div>
    </HideStickyHeader>
  );
}

export default function TracksPage() {
  const page = useTracks();
  if (page.failed) return <LoadError what={text.loadWhat} />;
  if (page.tracks === null) return <Skeleton />;
  return (
    <main className="mx-auto max-w-6xl px-6 pt-6">
      <div className="flex items-baseline gap-3">
        <h1 className="text-2xl font-semibold text-white">{text.heading}</h1>
        <span className="text-sm text-white/50">{text.count(page.total)}</span>
      </div>
      {page.recent.length > 0 && (
        <section className="mt-6">
          <h2 className="mb-3 text-sm font-medium text-white/70">{text.recentHeading}</h2>
          <div className="scrollbar-none flex gap-4 overflow-x-auto">
            {page.recent.map((entry, i) => (
              <RecentCard key={entry.id} entry={entry} size={88} onPlay={() => page.playRecent(i)} />
            ))}
          </div>
        </section>
      )}
      <SharedWithYouSection />
      <TrackLibrary tracks={page.tracks} />
    </main>
  );
}
