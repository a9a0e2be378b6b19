"use client";
import { Suspense } from "react";
import * as look from "@/components/auth/styles";
import CoverPlaceholder from "@/components/CoverPlaceholder";
import { openExternal } from "@/lib/router";
import { pinInput } from "@/lib/sharing/rules";
import { text } from "./text";
import { useOpenPage } from "./useOpenPage";

function Open() {
  const page = useOpenPage();
  const { info, state } = page;

  let body;
  if (!page.kind && page.trackId === null) {
    body = <p className="text-sm text-white/70">{text.notOurs}</p>;
  } else if (page.notice) {
    const trackLink = !page.kind;
    body = (
      <div>
        <h1 className={look.title}>{trackLink ? text.openInBrowser : text.couldNotOpen}</h1>
        <p className={look.subtitle}>{page.notice}</p>
        {trackLink && (
          <button type="button" className={`${look.primaryButton} mt-6`} onClick={() => void openExternal(page.webAddress)}>
            {text.openInBrowser}
          </button>
        )}
      </div>
    );
  } else if (!info) {
    body = (
      <div aria-label="Loading" className="flex flex-col items-center">
        <div className="h-48 w-48 animate-pulse rounded-2xl bg-white/[0.06]" />
        <div className="mt-5 h-5 w-40 animate-pulse rounded bg-white/[0.06]" />
        <div className="mt-2 h-4 w-28 animate-pulse rounded bg-white/[0.06]" />
      </div>
    );
  } else {
    const needsRequest = info.isPrivate && !info.approved;
    const playlist = page.kind === "playlist-share";
    body = (
      <div className="flex flex-col items-center">
        <div className="h-48 w-48 overflow-hidden rounded-2xl shadow-2xl">
          {info.cover ? <img src={info.cover} alt="" className="h-full w-full object-cover" /> : <CoverPlaceholder playlist={playlist} />}
        </div>
        <h1 className="mt-5 text-xl font-semibold text-white">{info.title}</h1>
        {info.subtitle && <p className="mt-1 text-sm text-white/60">{info.subtitle}</p>}
        <p className="mt-1 text-xs text-white/55">
          {playlist ? text.sharedPlaylist : text.sharedTrack}
          {info.isPrivate && ` · ${text.privateLink}`}
        </p>
        <div className="mt-6 w-full max-w-xs">
          {state.name === "saved" ? (
            <>
              <p className="text-sm text-emerald-300">{text.added}</p>
              <button type="button" className={`${look.primaryButton} mt-3`} onClick={() => page.go(state.target)}>
                {playlist ? text.openPlaylist : text.goToLibrary}
              </button>
            </>
          ) : state.name === "approved-shared" ? (
            <>
              <p className="text-sm text-emerald-300">{text.accessApproved}</p>
              <button type="button" className={`${look.primaryButton} mt-3`} onClick={() => page.go("/home")}>
                {text.openSharedWithYou}
              </button>
            </>
          ) : state.name === "requested" ? (
            <>
              <p className="text-sm font-medium text-white">{text.requestSent}</p>
              <p className="mt-1 text-xs text-white/50">{text.requestSentNote}</p>
            </>
          ) : (
            <>
              {needsRequest && info.hasPin && (
                <input
                  aria-label={text.pin}
                  inputMode="numeric"
                  placeholder="0000"
                  value={page.pin}
                  onChange={(e) => page.setPin(pinInput(e.target.value))}
                  className={`${look.field} ${look.fieldBorder(false)} mb-3 text-center tracking-[0.5em]`}
                />
              )}
              <button
                type="button"
                className={look.primaryButton}
                disabled={state.name === "working"}
                onClick={() => (needsRequest ? void page.requestAccess() : page.save())}
              >
                {state.name === "working" ? text.working : needsRequest ? text.requestAccess : text.saveToLibrary}
              </button>
              {state.name === "error" && <p role="alert" className="mt-3 text-sm text-red-300">{state.message}</p>}
            </>
          )}
        </div>
      </div>
    );
  }

  return (
    <main className="mx-auto w-full max-w-md px-6 pb-16 pt-10 text-center">
      <div className="mb-8 text-left">
        <button type="button" className={look.quietButton} onClick={page.back}>
          {text.back}
        </button>
      </div>
      {body}
    </main>
  );
}

export default function OpenPage() {
  return (
    <Suspense fallback={null}>
      <Open />
    </Suspense>
  );
}
