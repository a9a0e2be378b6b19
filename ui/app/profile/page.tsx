"use client";
import { useRef } from "react";
import CoverBox from "@/components/settings/CoverBox";
import ImageCropDialog from "@/components/ImageCropDialog";
import LoadError from "@/components/LoadError";
import type { OwnProfileRecord } from "@/lib/data/profile";
import { coverUrl } from "@/lib/trackFacts";
import { AppLink, siteLink } from "@/lib/router";
import { hoursLabel, profileInitial, profileName, text } from "./text";
import { useProfile, useProfileRecord } from "./useProfile";
import FilePicker from "@/components/FilePicker";

function Tile({ cover, title, plays, playlist }: { cover: string | null; title: string; plays: number; playlist?: boolean }) {
  return (
    <>
      <CoverBox url={cover} box="h-32 w-32 rounded-lg" playlist={playlist} />
      <p className="mt-2 truncate text-sm text-white">{title}</p>
      <p className="text-xs text-white/50">{text.plays(plays)}</p>
    </>
  );
}

function Profile({ record }: { record: OwnProfileRecord }) {
  const { profile, counts, stats, featured, playlist } = record;
  const { photo, avatar, period, setPeriod, top, playTop, playFeatured } = useProfile(record);
  const input = useRef<HTMLInputElement>(null);

  return (
    <main className="relative mx-auto max-w-3xl space-y-8 px-6 pb-24 pt-8">
      <div aria-hidden="true" className="pointer-events-none fixed inset-0 -z-10 overflow-hidden">
        {avatar && <img src={avatar} alt="" className="h-full w-full scale-125 object-cover opacity-70 blur-[60px]" />}
        <div className="absolute inset-0 bg-gradient-to-b from-black/50 to-black" />
      </div>
      <div className="flex items-center gap-5">
        <button
          type="button"
          aria-label={text.changePicture}
          disabled={photo.uploading}
          onClick={() => input.current?.click()}
          className="group relative flex h-24 w-24 shrink-0 items-center justify-center overflow-hidden rounded-full bg-white/10 text-3xl font-semibold text-white"
        >
          {avatar ? <img src={avatar} alt="" className="h-full w-full object-cover" /> : profileInitial(profile)}
          <span className={`absolute inset-0 items-center justify-center bg-black/50 text-xs ${photo.uploading ? "flex" : "hidden group-hover:flex"}`}>
            {photo.uploading ? text.uploading : text.change}
          </span>
        </button>
        <FilePicker ref={input} accept="image/*" testId="profile-photo-file" onFile={photo.choose} />
        <div className="min-w-0">
          <h1 className="truncate text-2xl font-semibold text-white">{profileName(profile)}</h1>
          {profile?.display_name?.trim() && profile.username && <p className="text-sm text-white/50">@{profile.username}</p>}
          {profile?.bio?.trim() && <p className="mt-2 text-sm text-white/80">{profile.bio}</p>}
          {photo.error && <p className="mt-1 text-xs text-red-400">{photo.error}</p>}
          {profile?.created_at && <p className="mt-1 text-xs text-white/55">{text.memberSince(profile.created_at)}</p>}
          <AppLink href="/settings" className="mt-2 inline-block text-xs text-white/60 underline hover:text-white">
            {text.edit}
          </AppLink>
        </div>
      </div>
      {photo.file && <ImageCropDialog file={photo.file} confirming={photo.uploading} error={photo.error} onCancel={photo.cancel} onConfirm={photo.upload} />}

      {featured && (
        <section aria-label={text.featured} className="rounded-2xl border border-white/10 bg-white/[0.04] p-4">
          <div className="mb-3 flex justify-between text-[10px] tracking-wider text-white/55">
            <span>{text.featured}</span>
            <AppLink href="/settings" className="hover:text-white">{text.change}</AppLink>
          </div>
          <div className="flex items-center gap-4">
            <CoverBox url={featured.cover_art_url} box="h-16 w-16 rounded-lg" />
            <div className="min-w-0 flex-1">
              <p className="truncate text-sm font-medium text-white">{featured.title || text.untitled}</p>
              <p className="truncate text-xs text-white/50">{featured.artist || text.unknownArtist}</p>
            </div>
            <button type="button" aria-label={text.playFeatured} onClick={playFeatured} className="flex h-10 w-10 items-center justify-center rounded-full bg-white text-black">
              ▶
            </button>
          </div>
          <p className="mt-3 text-xs text-white/50">{text.saves(stats?.featured_track_saves ?? 0)}</p>
        </section>
      )}

      {playlist && (
        <section aria-label={text.onProfile}>
          <p className="mb-2 text-[10px] tracking-wider text-white/55">{text.onProfile}</p>
          <AppLink href={siteLink(`/playlists/${playlist.id}`)} className="flex items-center gap-3 rounded-xl border border-white/10 bg-white/[0.04] p-3">
            <CoverBox url={coverUrl(playlist.cover_art_path)} box="h-14 w-14 rounded" playlist />
            <span className="min-w-0 flex-1">
              <span className="block truncate text-sm text-white">{playlist.name.trim() || text.untitledPlaylist}</span>
              <span className="block text-xs text-white/50">{text.tracks(playlist.track_count)}</span>
            </span>
            <span className="text-white/55">›</span>
          </AppLink>
        </section>
      )}

      <dl className="grid grid-cols-3 gap-3">
        {([["tracks", counts?.track_count], ["playlists", counts?.playlist_count], ["plays", counts?.play_count]] as const).map(([key, value]) => (
          <div key={key} className="rounded-xl bg-white/[0.04] p-4 text-center">
            <dd className="text-2xl font-semibold text-white">{value ?? 0}</dd>
            <dt className="text-xs text-white/50">{text.counts[key]}</dt>
          </div>
        ))}
      </dl>

      {stats && (
        <>
          <div role="group" className="flex gap-2">
            {text.periods.map((p) => (
              <button key={p} type="button" aria-pressed={p === period} onClick={() => setPeriod(p)} className={`rounded-full px-3 py-1 text-xs ${p === period ? "bg-white text-black" : "bg-white/10 text-white/70"}`}>
                {p.charAt(0).toUpperCase() + p.slice(1)}
              </button>
            ))}
          </div>
          <section aria-label={text.topTracks}>
            <h2 className="mb-3 text-sm font-medium text-white">{text.topTracks}</h2>
            {top.length === 0 ? (
              <p className="text-sm text-white/50">{text.noPlays}</p>
            ) : (
              <div className="flex gap-4 overflow-x-auto">
                {top.map((t, i) => (
                  <button key={t.id} type="button" className="w-32 shrink-0 text-left" onClick={() => void playTop(i)}>
                    <Tile cover={t.cover_url} title={t.title?.trim() || text.untitled} plays={t.play_count} />
                  </button>
                ))}
              </div>
            )}
          </section>
          <section aria-label={text.topPlaylists}>
            <h2 className="mb-3 text-sm font-medium text-white">{text.topPlaylists}</h2>
            {stats.top_playlists.length === 0 ? (
              <p className="text-sm text-white/50">{text.noPlaylistPlays}</p>
            ) : (
              <div className="flex gap-4 overflow-x-auto">
                {stats.top_playlists.map((p) => (
                  <AppLink key={p.id} href={siteLink(`/playlists/${p.id}`)} className="w-32 shrink-0">
                    <Tile cover={p.cover_url} title={p.name?.trim() || text.untitledPlaylist} plays={p.play_count} playlist />
                  </AppLink>
                ))}
              </div>
            )}
          </section>
          <section aria-label={text.hours}>
            <h2 className="mb-1 text-sm font-medium text-white">{text.hours}</h2>
            <p className="text-2xl font-semibold text-white">{hoursLabel(stats.hours_listened)}</p>
          </section>
        </>
      )}
    </main>
  );
}

export default function ProfilePage() {
  const { data, error } = useProfileRecord();
  if (!data && error) return <LoadError what={text.loadWhat} />;
  if (!data)
    return (
      <main data-testid="profile-loading" className="mx-auto max-w-3xl animate-pulse px-6 pt-8">
        <div className="h-24 w-24 rounded-full bg-white/10" />
        <div className="mt-4 h-6 w-48 rounded bg-white/10" />
      </main>
    );
  return <Profile record={data} />;
}
