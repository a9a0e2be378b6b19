"use client";
import CoverBox from "@/components/settings/CoverBox";
import { useCachedQuery } from "@/lib/cache";
import { loadPublicProfile } from "@/lib/data/profile";
import { AppLink, useSearchParams } from "@/lib/router";
import type { PublicProfile } from "@/lib/site";
import { PublicFeaturedCard, PublicPlaylistCard } from "./PublicCards";
import { text } from "./text";
import { LockGlyph } from "@/components/library/icons";

function Back() {
  return (
    <AppLink href="/search" className="text-sm text-white/60 hover:text-white">
      ‹ {text.back}
    </AppLink>
  );
}

function Notice({ title, line }: { title: string; line?: string }) {
  return (
    <main className="mx-auto max-w-3xl px-6 pt-6">
      <Back />
      <h1 className="mt-10 text-xl font-semibold text-white">{title}</h1>
      {line !== undefined && <p className="mt-2 text-sm text-white/50">{line}</p>}
    </main>
  );
}

function Tiles({ title, items }: { title: string; items: { id: string; name: string; cover: string | null; plays: number; noCover: React.ReactNode }[] }) {
  return (
    <section aria-label={title}>
      <h2 className="mb-3 text-sm font-medium text-white">{title}</h2>
      <div className="flex gap-4 overflow-x-auto">
        {items.map((item) => (
          <div key={item.id} className="w-32 shrink-0">
            {item.cover ? <img src={item.cover} alt="" className="h-32 w-32 rounded-lg object-cover" /> : item.noCover}
            <p className="mt-2 truncate text-sm text-white">{item.name}</p>
            <p className="text-xs text-white/50">{text.plays(item.plays)}</p>
          </div>
        ))}
      </div>
    </section>
  );
}

function PublicView({ profile }: { profile: PublicProfile }) {
  const name = profile.display_name || profile.username;
  const backdrop = profile.featured_track?.cover_url || profile.avatar_url;
  return (
    <main className="relative mx-auto max-w-3xl space-y-8 px-6 pb-24 pt-6">
      {backdrop && (
        <div aria-hidden="true" className="pointer-events-none fixed inset-0 -z-10 overflow-hidden">
          <img src={backdrop} alt="" className="h-full w-full scale-125 object-cover opacity-40 blur-3xl" />
          <div className="absolute inset-0 bg-gradient-to-b from-black/40 to-black" />
        </div>
      )}
      <Back />
      <div className="flex items-center gap-5">
        {profile.avatar_url ? (
          <img src={profile.avatar_url} alt={name} className="h-[88px] w-[88px] rounded-full object-cover" />
        ) : (
          <span className="flex h-[88px] w-[88px] items-center justify-center rounded-full bg-white/10 text-3xl font-semibold text-white">{name.charAt(0).toUpperCase()}</span>
        )}
        <div className="min-w-0">
          <h1 className="truncate text-2xl font-semibold text-white">{name}</h1>
          <p className="text-sm text-white/50">@{profile.username}</p>
          {profile.bio && <p className="mt-2 text-sm text-white/80">{profile.bio}</p>}
          {profile.created_at && <p className="mt-1 text-xs text-white/55">{text.memberSince(profile.created_at)}</p>}
        </div>
      </div>
      {profile.featured_track && <PublicFeaturedCard username={profile.username} track={profile.featured_track} />}
      {profile.public_playlists?.length > 0 && (
        <section aria-label={text.playlists} className="space-y-2">
          <h2 className="mb-3 text-sm font-medium text-white">{text.playlists}</h2>
          {profile.public_playlists.map((p) => (
            <PublicPlaylistCard key={p.id} playlist={p} />
          ))}
        </section>
      )}
      {profile.top_tracks && profile.top_tracks.length > 0 && (
        <Tiles
          title={text.topTracks}
          items={profile.top_tracks.map((t) => ({ id: t.id, name: t.title || text.untitled, cover: t.cover_url, plays: t.play_count, noCover: <CoverBox url={null} box="h-32 w-32 rounded-lg" /> }))}
        />
      )}
      {profile.top_playlists && profile.top_playlists.length > 0 && (
        <Tiles
          title={text.topPlaylists}
          items={profile.top_playlists.map((p) => ({
            id: p.id,
            name: p.name || text.untitled,
            cover: p.cover_url,
            plays: p.play_count,
            noCover: <span className="flex h-32 w-32 items-center justify-center rounded-lg bg-white/10 text-2xl text-white/55">♫</span>,
          }))}
        />
      )}
      {profile.hours_listened !== null && profile.hours_listened !== undefined && (
        <section aria-label={text.hours}>
          <h2 className="mb-1 text-sm font-medium text-white">{text.hours}</h2>
          <p className="text-2xl font-semibold text-white">{text.hoursCount(profile.hours_listened)}</p>
        </section>
      )}
    </main>
  );
}

export default function UserPage() {
  const name = useSearchParams().get("id") ?? "";
  const { data } = useCachedQuery("user", () => loadPublicProfile(name), [name]);
  if (!data)
    return (
      <main data-testid="user-loading" className="mx-auto max-w-3xl animate-pulse px-6 pt-16">
        <div className="h-[88px] w-[88px] rounded-full bg-white/10" />
        <div className="mt-4 h-6 w-48 rounded bg-white/10" />
        <div className="mt-2 h-4 w-32 rounded bg-white/5" />
      </main>
    );
  if ("error" in data) return <Notice title={text.loadFailed} line={text.loadHint} />;
  if (data.found !== true) return <Notice title={text.notFound} line={text.noOne(name)} />;
  if (!data.is_public)
    return (
      <main className="mx-auto max-w-3xl px-6 pt-6">
        <Back />
        <div className="mt-16 text-center">
          <LockGlyph className="mx-auto h-8 w-8 text-white/70" />
          <p className="mt-3 text-lg text-white">@{data.username}</p>
          <p className="mt-1 text-sm text-white/50">{text.private}</p>
        </div>
      </main>
    );
  return <PublicView profile={data} />;
}
