"use client";
import CoverPlaceholder from "@/components/CoverPlaceholder";
import LoadError from "@/components/LoadError";
import { AppLink } from "@/lib/router";
import { coverUrl } from "@/lib/trackFacts";
import { momentText } from "@/lib/dates";
import type { ShareSummary } from "@/lib/site";
import { text } from "./text";
import { expiryText, isExpired, shareAddress, useShares } from "./useShares";

const action = "rounded-full border border-white/15 px-3 py-1 text-xs text-white/80 transition hover:bg-white/10 disabled:opacity-50";

function Row({ s, page }: { s: ShareSummary; page: ReturnType<typeof useShares> }) {
  const expired = isExpired(s);
  const cover = coverUrl(s.cover);
  const opened = s.invites.filter((i) => i.opened_at).length;
  const expiry = expiryText(s.expires_at);
  return (
    <li className={`flex items-center gap-4 rounded-2xl border border-white/10 bg-white/[0.03] p-3 ${expired ? "opacity-50" : ""}`}>
      <div className="h-12 w-12 shrink-0 overflow-hidden rounded-lg">
        {cover ? <img src={cover} alt="" className="h-full w-full object-cover" /> : <CoverPlaceholder playlist={s.kind === "playlist"} />}
      </div>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <p className="truncate text-sm font-medium text-white">{s.label || s.title || text.untitled}</p>
          {s.label && s.title && <p className="truncate text-xs text-white/55">{s.title}</p>}
          {s.kind === "playlist" && <span className="rounded bg-white/10 px-1.5 text-[10px] text-white/70">{text.playlist}</span>}
          {s.has_pin && <span className="rounded bg-white/10 px-1.5 text-[10px] text-white/70">{text.pin}</span>}
        </div>
        <p className="mt-0.5 text-xs text-white/50">
          {[momentText(s.created_at), expiry, text.views(s.view_count), s.play_count > 0 ? text.plays(s.play_count) : null, s.download_count > 0 ? text.downloads(s.download_count) : null]
            .filter(Boolean)
            .join(" · ")}
        </p>
        {s.invites.length > 0 && (
          <details className="mt-1 text-xs text-white/60">
            <summary className="cursor-pointer">{text.invites(s.invites.length, opened)}</summary>
            <ul className="mt-1 space-y-0.5 pl-3">
              {s.invites.map((i) => (
                <li key={i.email}>
                  {i.email} — {i.opened_at ? text.openedAt(momentText(i.opened_at)) : text.notOpened}
                </li>
              ))}
            </ul>
          </details>
        )}
      </div>
      <div className="flex shrink-0 gap-2">
        <button type="button" className={action} onClick={() => void page.copy(s)}>
          {page.copied === s.id ? `✓ ${text.copied}` : text.copyLink}
        </button>
        <a href={shareAddress(s)} className={action}>
          {text.openLink}
        </a>
        <button type="button" className={action} disabled={page.revoking === s.id} onClick={() => void page.revoke(s)}>
          {page.revoking === s.id ? "…" : text.revokeLink}
        </button>
      </div>
    </li>
  );
}

export default function SharesPage() {
  const page = useShares();
  let body;
  if (page.loadFailed) body = <LoadError what={text.loadWhat} />;
  else if (!page.loaded)
    body = (
      <ul aria-label="Loading" className="space-y-3">
        {Array.from({ length: 5 }, (_, i) => (
          <li key={i} className="h-[74px] animate-pulse rounded-2xl bg-white/[0.04]" />
        ))}
      </ul>
    );
  else if (page.shares.length === 0)
    body = (
      <div className="py-16 text-center">
        <p className="text-sm text-white/80">{text.none}</p>
        <p className="mt-1 text-sm text-white/50">
          {text.hintBefore}
          <strong className="text-white">{text.hintBold}</strong>
          {text.hintAfter}
        </p>
        <AppLink href="/tracks" className="mt-4 inline-block text-sm text-white hover:underline">
          {text.toLibrary}
        </AppLink>
      </div>
    );
  else
    body = (
      <>
        <div className="mb-4 flex gap-2">
          {text.filters.map((f) => (
            <button
              key={f.key}
              type="button"
              aria-pressed={page.filter === f.key}
              onClick={() => page.setFilter(f.key)}
              className={`rounded-full px-3 py-1 text-xs ${page.filter === f.key ? "bg-white text-black" : "bg-white/10 text-white/80"}`}
            >
              {f.label} ({page.counts[f.key]})
            </button>
          ))}
        </div>
        {page.error && <p role="alert" className="mb-3 text-sm text-red-300">{page.error}</p>}
        {page.shown.length === 0 ? (
          <p className="py-10 text-center text-sm text-white/50">{text.noneOfFilter(page.filter)}</p>
        ) : (
          <ul className="space-y-3">
            {page.shown.map((s) => (
              <Row key={s.id} s={s} page={page} />
            ))}
          </ul>
        )}
      </>
    );

  return (
    <main className="mx-auto w-full max-w-4xl px-6 pb-16 pt-8">
      <h1 className="text-2xl font-semibold tracking-tight text-white">{text.title}</h1>
      <p className="mt-1 text-sm text-white/50">{text.subtitle}</p>
      <div className="mt-6">{body}</div>
    </main>
  );
}
