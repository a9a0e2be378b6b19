"use client";
import type { ReactNode } from "react";
import CoverPlaceholder from "@/components/CoverPlaceholder";
import HideStickyHeader from "@/components/HideStickyHeader";
import LoadError from "@/components/LoadError";
import { RecentCard } from "@/components/library/RecentStrip";
import { coverUrl } from "@/lib/trackFacts";
import { PlayGlyph } from "@/components/library/icons";
import { AppLink } from "@/lib/router";
import { route } from "@/lib/routes";
import { text } from "./text";
import { useHome } from "./useHome";

function Skeleton() {
  return (
    <HideStickyHeader>
      <div className="sticky top-0 h-14" />
      <div className="mx-auto max-w-6xl animate-pulse px-6 pt-8">
        <div className="h-8 w-64 rounded bg-white/10" />
        <div className="mt-8 flex gap-4">
          {Array.from({ length: 6 }, (_, i) => (
            <div key={i} className="h-[120px] w-[120px] rounded-lg bg-white/5" />
          ))}
        </div>
        <div className="mt-8 grid grid-cols-2 gap-4 sm:grid-cols-3 lg:grid-cols-4">
          {Array.from({ length: 4 }, (_, i) => (
            <div key={i} className="aspect-square rounded-xl bg-white/5" />
          ))}
        </div>
      </div>
    </HideStickyHeader>
  );
}

function Section({ title, seeAll, children }: { title: string; seeAll?: "/playlists" | "/tracks"; children: ReactNode }) {
  return (
    <section className="mt-10">
      <div className="mb-3 flex items-baseline justify-between">
        <h2 className="text-lg font-semibold text-white">{title}</h2>
        {seeAll && (
          <AppLink href={seeAll} className="text-xs text-white/50 hover:text-white">
            {text.seeAll}
          </AppLink>
        )}
      </div>
      {children}
    </section>
  );
}

const grid = "grid grid-cols-2 gap-4 sm:grid-cols-3 lg:grid-cols-4";

export default function HomePage() {
  const page = useHome();
  if (page.failed) return <LoadError what={text.loadWhat} />;
  if (page.data === null) return <Skeleton />;
  const { tracks, playlists } = page.data;
  return (
    <main className="mx-auto max-w-6xl px-6 pt-8">
      <h1 className="text-3xl font-semibold text-white">{page.greeting}</h1>
      {page.recent.length > 0 && (
        <Section title={text.recentHeading}>
          <div className="scrollbar-none flex gap-4 overflow-x-auto">
            {page.recent.map((entry, i) => (
              <RecentCard key={entry.id} entry={entry} size={120} onPlay={() => page.playRecent(i)} />
            ))}
          </div>
        </Section>
      )}
      {playlists.length > 0 && (
        <Section title={text.playlistsHeading} seeAll="/playlists">
          <ul className={grid}>
            {playlists.map((p) => {
              const url = coverUrl(p.cover_art_path);
              return (
                <li key={p.id}>
                  <AppLink href={route("/playlist", { id: p.id })} className="block">
                    <span className="block aspect-square overflow-hidden rounded-xl">
                      {url ? <img src={url} alt="" className="h-full w-full object-cover" /> : <CoverPlaceholder playlist />}
                    </span>
                    <span className="mt-2 block truncate text-sm text-white/90">{p.name}</span>
                  </AppLink>
                </li>
              );
            })}
          </ul>
        </Section>
      )}
      {tracks.length > 0 && (
        <Section title={text.addedHeading} seeAll="/tracks">
          <ul className={grid}>
            {tracks.map((t, i) => {
              const url = coverUrl(t.cover_art_path);
              return (
                <li key={t.id}>
                  <button type="button" onClick={() => page.playAdded(i)} className="group block w-full text-left">
                    <span className="relative block aspect-square overflow-hidden rounded-xl">
                      {url ? <img src={url} alt="" className="h-full w-full object-cover" /> : <CoverPlaceholder />}
                      <span className="absolute inset-0 flex items-center justify-center bg-black/40 text-white opacity-0 transition-opacity group-hover:opacity-100">
                        <PlayGlyph className="h-6 w-6" />
                      </span>
                    </span>
                    <span className="mt-2 block truncate text-sm text-white/90">{t.title || text.untitled}</span>
                    <span className="block truncate text-xs text-white/50">{t.artist || text.unknownArtist}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        </Section>
      )}
      {tracks.length === 0 && playlists.length === 0 && (
        <div className="mt-12 flex flex-col items-center rounded-2xl border border-white/10 bg-white/[0.03] px-6 py-14 text-center">
          <p className="text-base font-medium text-white">{text.emptyTitle}</p>
          <p className="mt-1 text-sm text-white/50">{text.emptyText}</p>
          <AppLink href="/tracks/upload" className="mt-5 rounded-full bg-white px-4 py-1.5 text-sm font-medium text-black">
            {text.emptyLink}
          </AppLink>
        </div>
      )}
    </main>
  );
}
