"use client";
import { useRef } from "react";
import CoverPlaceholder from "@/components/CoverPlaceholder";
import { durationText, sizeText } from "@/components/library/format";
import { isDownloadable, isEncrypted, webPlayablePath } from "@/lib/trackFacts";
import { Spinner, TrashGlyph } from "@/components/library/icons";
import type { DetailTrack } from "@/lib/data/library";
import LoadError from "@/components/LoadError";
import { AppLink } from "@/lib/router";
import { route } from "@/lib/routes";
import { positionText, type Fields } from "./rules";
import { text } from "./text";
import { useFeedback, useTrackEditor, useTrackQuery } from "./useTrackPage";
import FilePicker from "@/components/FilePicker";
import { dayText, momentText } from "@/lib/dates";

const fieldOrder: (keyof Fields)[] = ["title", "artist", "album", "year", "bpm"];
const button = "rounded-full px-4 py-1.5 text-sm disabled:opacity-50";

function facts(track: DetailTrack): string[] {
  return [
    track.format ? track.format.toUpperCase() : "",
    track.bitrate ? `${track.bitrate} kbps` : "",
    durationText(track.duration),
    track.bpm ? `${track.bpm} BPM` : "",
    sizeText(track.file_size),
    dayText(track.created_at),
    track.is_public ? text.public : "",
  ].filter(Boolean);
}

function Editor({ track }: { track: DetailTrack }) {
  const ed = useTrackEditor(track);
  const coverInput = useRef<HTMLInputElement>(null);
  const versionInput = useRef<HTMLInputElement>(null);
  const encrypted = isEncrypted(track);
  const playable = webPlayablePath(track) !== null;
  const downloadable = isDownloadable(track);

  return (
    <section className="rounded-2xl border border-white/10 bg-white/[0.04] p-6">
      {encrypted && (
        <p className="mb-5 rounded-xl border border-white/10 bg-white/5 px-4 py-3 text-xs text-white/70">
          {text.encryptedNotice}
          {playable ? text.webOn : text.webOff}
          {text.editable}
        </p>
      )}
      <div className="flex items-center gap-5">
        <button
          type="button"
          aria-label={text.changeCover}
          onClick={() => coverInput.current?.click()}
          className="relative h-24 w-24 shrink-0 overflow-hidden rounded-xl"
        >
          {ed.preview ? <img src={ed.preview} alt="" className="h-full w-full object-cover" /> : <CoverPlaceholder />}
          {ed.busy.cover && (
            <span className="absolute inset-0 flex items-center justify-center bg-black/50">
              <Spinner />
            </span>
          )}
        </button>
        <FilePicker ref={coverInput} accept="image/jpeg,image/png,image/webp" testId="cover-file" onFile={(file) => void ed.changeCover(file)} />
        <div className="min-w-0">
          <h1 className="truncate text-2xl font-semibold text-white">{track.title || text.untitled}</h1>
          <p className="truncate text-sm text-white/60">{track.artist || text.unknownArtist}</p>
          <p className="mt-1 text-xs text-white/55">{text.coverHint}</p>
          {ed.preview && (
            <button type="button" disabled={ed.busy.removeCover} onClick={() => void ed.removeCover()} className="mt-1 text-xs text-white/60 underline hover:text-white">
              {ed.busy.removeCover ? text.removingCover : text.removeCover}
            </button>
          )}
        </div>
      </div>
      <p className="mt-4 text-xs text-white/50">{facts(track).join(" · ")}</p>

      {ed.error && <p role="alert" className="mt-4 rounded-lg border border-red-500/30 bg-red-500/10 px-3 py-2 text-sm text-red-300">{ed.error}</p>}

      <div className="mt-5 grid gap-4 sm:grid-cols-2">
        {fieldOrder.map((name) => (
          <label key={name} className={`block ${name === "title" ? "sm:col-span-2" : ""}`}>
            <span className="mb-1 block text-xs text-white/60">{text.fields[name].label}</span>
            <input
              value={ed.fields[name]}
              onChange={(e) => ed.change(name, e.target.value)}
              placeholder={text.fields[name].placeholder}
              inputMode={name === "year" || name === "bpm" ? "numeric" : undefined}
              className="w-full rounded-lg border border-white/10 bg-white/5 px-3 py-2 text-sm text-white outline-none placeholder:text-white/30 focus:border-white/30"
            />
          </label>
        ))}
      </div>

      <div className="mt-5 flex flex-wrap items-center gap-2">
        <button type="button" disabled={ed.busy.save} onClick={() => void ed.save()} className={`${button} bg-white font-medium text-black`}>
          {ed.busy.save ? text.saving : ed.saved ? text.saved : text.save}
        </button>
        {downloadable ? (
          <button type="button" disabled={ed.busy.download} onClick={() => void ed.download()} className={`${button} border border-white/20 text-white`}>
            {ed.busy.download ? text.preparing : text.download}
          </button>
        ) : (
          <span aria-disabled="true" className={`${button} border border-white/10 text-white/55`}>
            {text.noDownload}
          </span>
        )}
        <button type="button" disabled={ed.busy.delete} onClick={() => void ed.remove()} className={`${button} ml-auto text-red-400 hover:bg-red-500/10`}>
          {ed.busy.delete ? text.deleting : text.delete}
        </button>
      </div>

      <div className="mt-8 border-t border-white/10 pt-6">
        <div className="mb-3 flex items-center justify-between">
          <h2 className="text-sm font-medium text-white">{text.versionsHeading}</h2>
          {encrypted ? (
            <span className="text-xs text-white/55">{text.encryptedVersions}</span>
          ) : (
            <>
              <button type="button" disabled={ed.busy.version} onClick={() => versionInput.current?.click()} className={`${button} border border-white/20 text-xs text-white`}>
                {ed.busy.version ? text.uploadingVersion : text.uploadVersion}
              </button>
              <FilePicker
                ref={versionInput}
                accept=".mp3,.wav,.m4a,.flac,audio/*"
                testId="version-file"
                onFile={(file) => void ed.uploadVersion(file)}
              />
            </>
          )}
        </div>
        {ed.versionsLoading && ed.versions.length === 0 ? (
          <p className="text-xs text-white/55">{text.loading}</p>
        ) : ed.versions.length === 0 ? (
          <p className="text-xs text-white/55">{text.noVersions}</p>
        ) : (
          <ul className="space-y-1.5">
            {ed.versions.map((v) => {
              const details = [v.format ?? "", v.bitrate ? `${v.bitrate} kbps` : "", durationText(v.duration), sizeText(v.file_size)].filter(Boolean);
              return (
                <li key={v.id} className="flex items-center gap-3 rounded-lg bg-white/[0.03] px-3 py-2 text-xs">
                  <span className="font-medium text-white">v{v.version_number}</span>
                  {v.is_active && <span className="rounded-full bg-green-500/20 px-2 py-px text-[10px] text-green-300">{text.active}</span>}
                  <span className="min-w-0 flex-1 truncate text-white/50">{[...details, dayText(v.created_at)].join(" · ")}</span>
                  {!v.is_active && (
                    <button type="button" disabled={ed.activating === v.id} onClick={() => void ed.activate(v.id)} className="rounded-full border border-white/20 px-3 py-0.5 text-white/80 disabled:opacity-50">
                      {ed.activating === v.id ? text.setting : text.setActive}
                    </button>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </section>
  );
}

function Feedback({ trackId }: { trackId: string }) {
  const fb = useFeedback(trackId);
  const now = Date.now();
  return (
    <section className="mt-6 rounded-2xl border border-white/10 bg-white/[0.04] p-6">
      <div className="mb-3 flex items-baseline gap-2">
        <h2 className="text-sm font-medium text-white">{text.feedbackHeading}</h2>
        {fb.comments && fb.comments.length > 0 && <span className="text-xs text-white/55">{text.comments(fb.comments.length)}</span>}
      </div>
      {fb.error && <p role="alert" className="mb-2 text-xs text-red-400">{fb.error}</p>}
      {fb.comments === null ? (
        <p className="text-xs text-white/55">{text.loading}</p>
      ) : fb.comments.length === 0 ? (
        <p className="text-xs text-white/55">{text.noFeedback}</p>
      ) : (
        <ul className="space-y-3">
          {fb.comments.map((c) => (
            <li key={c.id} className="group rounded-lg bg-white/[0.03] px-3 py-2">
              <div className="flex items-center gap-2 text-xs text-white/50">
                <span className="font-medium text-white/80">{c.commenter_name || text.anonymous}</span>
                {c.timestamp_secs != null && <span>{text.at(positionText(c.timestamp_secs))}</span>}
                <span>{momentText(c.created_at, now)}</span>
                {(c.share_label || c.share_token) && c.share_token && (
                  <AppLink href={route("/open", { share: c.share_token })} target="_blank" title={c.share_label || c.share_token} className="underline hover:text-white">
                    {c.share_label ? text.via(c.share_label) : text.linkTail(c.share_token)}
                  </AppLink>
                )}
                {c.share_label && !c.share_token && <span>{text.via(c.share_label)}</span>}
                <button
                  type="button"
                  aria-label={text.deleteComment}
                  title={text.deleteComment}
                  disabled={fb.deleting.has(c.id)}
                  onClick={() => void fb.remove(c.id)}
                  className="ml-auto text-white/55 opacity-0 hover:text-red-400 focus:opacity-100 group-hover:opacity-100 disabled:opacity-30"
                >
                  <TrashGlyph className="h-3.5 w-3.5" />
                </button>
              </div>
              <p className="mt-1 whitespace-pre-wrap break-words text-sm text-white/90">{c.body}</p>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export default function TrackPage() {
  const { id, query } = useTrackQuery();
  const answer = query.data;
  const track = answer?.track;
  return (
    <main className="mx-auto max-w-3xl px-6 pt-6">
      <AppLink href="/tracks" className="text-sm text-white/50 hover:text-white">
        {text.back}
      </AppLink>
      <div className="mt-4">
        {!id ? (
          <p className="py-16 text-center text-sm text-white/60">{text.missing}</p>
        ) : answer === null && query.error ? (
          <LoadError what={text.loadWhat} />
        ) : answer === null ? (
          <div className="h-72 animate-pulse rounded-2xl bg-white/5" />
        ) : !track ? (
          <p className="py-16 text-center text-sm text-white/60">{text.missing}</p>
        ) : (
          <>
            <Editor key={track.id} track={track} />
            <Feedback key={`feedback-${track.id}`} trackId={track.id} />
          </>
        )}
      </div>
    </main>
  );
}
