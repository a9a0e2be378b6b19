"use client";
import CoverBox from "@/components/settings/CoverBox";
import HideStickyHeader from "@/components/HideStickyHeader";
import LoadError from "@/components/LoadError";
import { useCachedQuery } from "@/lib/cache";
import { loadAnalytics } from "@/lib/data/analytics";
import { coverUrl } from "@/lib/trackFacts";
import PlaysChart from "./PlaysChart";
import { barPercent, shortToken, text } from "./text";

function Skeleton() {
  return (
    <HideStickyHeader>
      <div className="sticky top-0 h-14" />
      <div data-testid="analytics-loading" className="mx-auto max-w-4xl animate-pulse space-y-4 px-6 pt-6">
        <div className="h-7 w-40 rounded bg-white/10" />
        <div className="grid grid-cols-2 gap-3 sm:grid-cols-3">
          {Array.from({ length: 4 }, (_, i) => <div key={i} className="h-20 rounded-xl bg-white/5" />)}
        </div>
        <div className="h-52 rounded-xl bg-white/5" />
        {Array.from({ length: 5 }, (_, i) => <div key={i} className="h-12 rounded-lg bg-white/5" />)}
      </div>
    </HideStickyHeader>
  );
}

function Figure({ label, value }: { label: string; value: number }) {
  return (
    <div className="rounded-xl border border-white/10 bg-white/[0.04] p-4">
      <p className="text-xs text-white/50">{label}</p>
      <p className="mt-1 text-2xl font-semibold text-white">{value}</p>
    </div>
  );
}

export default function AnalyticsPage() {
  const { data, error } = useCachedQuery("analytics", loadAnalytics);
  if (error) return <LoadError what={text.loadWhat} />;
  if (!data) return <Skeleton />;
  const most = Math.max(1, ...data.trackStats.map((t) => t.play_count));
  return (
    <main className="mx-auto max-w-4xl space-y-6 px-6 pb-24 pt-6">
      <div className="flex items-baseline justify-between">
        <h1 className="text-2xl font-semibold text-white">{text.title}</h1>
        <span className="text-xs text-white/50">{text.period}</span>
      </div>
      <div className="grid grid-cols-2 gap-3 sm:grid-cols-3">
        <Figure label={text.totalPlays} value={data.totalPlays} />
        <Figure label={text.listeners} value={data.uniqueListeners} />
        <Figure label={text.feedback} value={data.totalComments} />
        <Figure label={text.tracks} value={data.trackStats.length} />
      </div>
      <section aria-label={text.overTime} className="rounded-xl border border-white/10 bg-white/[0.04] p-4">
        <h2 className="mb-3 text-sm font-medium text-white">{text.overTime}</h2>
        {data.totalPlays === 0 ? <p className="text-sm text-white/50">{text.noPlays}</p> : <PlaysChart points={data.playsByDay} />}
      </section>
      <section aria-label={text.tracks}>
        <h2 className="mb-3 text-sm font-medium text-white">{text.tracks}</h2>
        {data.trackStats.length === 0 && <p className="text-sm text-white/50">{text.noTracks}</p>}
        <ul className="space-y-2">
          {data.trackStats.map((t) => (
            <li key={t.id} className="flex items-center gap-3">
              <CoverBox url={coverUrl(t.cover_art_path)} box="h-9 w-9 rounded" />
              <div className="min-w-0 flex-1">
                <div className="flex justify-between gap-2 text-sm">
                  <span className="truncate text-white">{t.title || text.untitled}</span>
                  <span className="text-white/70">{t.play_count}</span>
                </div>
                <div className="mt-1 flex items-center gap-2">
                  <div className="h-1 flex-1 rounded bg-white/5">
                    <div role="meter" aria-label={t.title || text.untitled} aria-valuenow={barPercent(t.play_count, most)} className="h-1 rounded bg-white/50" style={{ width: `${barPercent(t.play_count, most)}%` }} />
                  </div>
                  <span className="shrink-0 text-[11px] text-white/55">
                    {text.listenerCount(t.unique_listeners)}
                    {t.comment_count > 0 && ` · ${text.feedbackCount(t.comment_count)}`}
                  </span>
                </div>
              </div>
            </li>
          ))}
        </ul>
      </section>
      {data.topShares.length > 0 && (
        <section aria-label={text.topShares}>
          <h2 className="mb-3 text-sm font-medium text-white">{text.topShares}</h2>
          <ul className="space-y-2">
            {data.topShares.map((s) => (
              <li key={s.id ?? s.token} className="flex items-center justify-between rounded-lg bg-white/[0.04] px-3 py-2 text-sm">
                <div className="min-w-0">
                  <p className="truncate text-white">{s.label || text.untitledLink}</p>
                  <p className="font-mono text-xs text-white/55">{shortToken(s.token)}</p>
                </div>
                <div className="flex gap-4 text-center text-xs text-white/50">
                  <span><span className="block text-sm text-white">{s.play_count ?? 0}</span>{text.plays}</span>
                  <span><span className="block text-sm text-white">{s.view_count}</span>{text.views}</span>
                </div>
              </li>
            ))}
          </ul>
        </section>
      )}
    </main>
  );
}
