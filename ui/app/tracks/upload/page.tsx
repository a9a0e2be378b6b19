"use client";
import { useRef } from "react";
import CoverPlaceholder from "@/components/CoverPlaceholder";
import { AppLink } from "@/lib/router";
import { text } from "./text";
import { chooserAccept, detailLine, useProgressDrawing, useUpload, type ProgressStore, type UploadItem } from "./useUpload";

// The running upload's percent and bar, written to the page straight from the store at a step:
// a step then costs the web view no render, only a new text and a bar scaled as a transform,
// which needs no layout of the row around it.
function ProgressPercent({ store, id }: { store: ProgressStore; id: string }) {
  const shown = useRef<HTMLSpanElement>(null);
  useProgressDrawing(store, id, (percent) => {
    const span = shown.current;
    if (!span) return;
    span.hidden = percent === undefined;
    span.textContent = percent === undefined ? "" : text.percent(percent);
  });
  return <span ref={shown} hidden data-upload-progress className="shrink-0 text-xs tabular-nums text-white/80" />;
}

function ProgressBar({ store, id, label }: { store: ProgressStore; id: string; label: string }) {
  const bar = useRef<HTMLDivElement>(null);
  const fill = useRef<HTMLDivElement>(null);
  useProgressDrawing(store, id, (percent) => {
    if (percent === undefined) bar.current?.removeAttribute("aria-valuenow");
    else bar.current?.setAttribute("aria-valuenow", String(percent));
    if (fill.current) fill.current.style.transform = `scaleX(${(percent ?? 0) / 100})`;
  });
  return (
    <div
      ref={bar}
      data-upload-progress
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      className="ml-[52px] mt-2 h-1 overflow-hidden rounded-full bg-white/10"
    >
      <div ref={fill} className="h-full origin-left bg-white/70" style={{ transform: "scaleX(0)" }} />
    </div>
  );
}

function StatusMark({ status }: { status: UploadItem["status"] }) {
  // An upload on a slow link shows this for minutes: it stands still, so that the web view draws
  // nothing between the progress's steps.
  if (status === "uploading")
    return (
      <svg role="img" aria-label={text.uploading} viewBox="0 0 16 16" className="h-4 w-4 shrink-0" fill="none" stroke="currentColor" strokeWidth="1.8">
        <path d="M8 12.5V3.5M4.5 7L8 3.5 11.5 7" className="text-white" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
    );
  if (status === "done")
    return (
      <svg role="img" aria-label={text.done} viewBox="0 0 16 16" className="h-4 w-4" fill="none" stroke="#4ade80" strokeWidth="2">
        <path d="M3 8.5l3.2 3L13 5" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
    );
  if (status === "refused") return <span className="shrink-0 rounded-full bg-amber-400/15 px-2 py-0.5 text-[11px] text-amber-200">{text.refused}</span>;
  if (status === "checking") return <span className="shrink-0 text-[11px] text-white/60">{text.checking}</span>;
  if (status === "error")
    return (
      <svg role="img" aria-label={text.failed} viewBox="0 0 16 16" className="h-4 w-4" fill="none" stroke="#f87171" strokeWidth="2">
        <path d="M4 4l8 8M12 4l-8 8" strokeLinecap="round" />
      </svg>
    );
  return null;
}

const field =
  "w-full rounded-md border border-transparent bg-transparent px-1.5 py-0.5 outline-none placeholder:text-white/30 hover:border-white/10 focus:border-white/25 disabled:hover:border-transparent";

const metaFields = [
  { name: "title", label: text.titlePlaceholder, look: "text-sm font-medium text-white" },
  { name: "artist", label: text.artistPlaceholder, look: "text-xs text-white/60" },
] as const;

function PlainQuestion({ count, question }: { count: number; question: ReturnType<typeof useUpload>["plainQuestion"] }) {
  return (
    <div
      role="alertdialog"
      aria-labelledby="plain-question-title"
      aria-describedby="plain-question-text"
      className="mt-6 rounded-xl border border-amber-400/30 bg-[#161208] p-4"
    >
      <p id="plain-question-title" className="text-sm font-semibold text-white">
        {text.askTitle}
      </p>
      <p id="plain-question-text" className="mt-1 text-sm text-white/60">
        {text.askText(count)}
      </p>
      <label className="mt-3 flex items-center gap-2 text-xs text-white/70">
        <input type="checkbox" checked={question.remember} onChange={(e) => question.setRemember(e.target.checked)} />
        {text.askRemember}
      </label>
      <div className="mt-4 flex flex-wrap items-center gap-2">
        <AppLink href="/encryption" className="rounded-full bg-white px-4 py-2 text-sm font-medium text-black hover:bg-white/90">
          {text.setUpKeys}
        </AppLink>
        <button type="button" onClick={question.confirm} className="rounded-full border border-white/20 px-4 py-2 text-sm text-white hover:bg-white/10">
          {text.askUpload}
        </button>
        <button type="button" onClick={question.cancel} className="px-3 py-2 text-sm text-white/60 hover:text-white">
          {text.askCancel}
        </button>
      </div>
    </div>
  );
}

export default function UploadPage() {
  const upload = useUpload();
  const chooser = useRef<HTMLInputElement>(null);

  return (
    <main className="mx-auto max-w-3xl px-6 pb-16">
      <header className="flex items-center justify-between py-5">
        <AppLink href="/tracks" className="text-lg font-semibold tracking-tight text-white">
          {text.brand}
        </AppLink>
        <AppLink href="/tracks" className="text-sm text-white/60 hover:text-white">
          {text.back}
        </AppLink>
      </header>

      <h1 className="mt-4 text-3xl font-semibold tracking-tight text-white">{text.title}</h1>
      <p className="mt-2 text-sm text-white/50">{text.subtitle}</p>

      {upload.plainNotice && (
        <section aria-label={text.plainTitle} className="mt-6 flex items-start gap-4 rounded-xl border border-amber-400/30 bg-amber-400/[0.07] px-4 py-3">
          <div className="min-w-0 flex-1">
            <p className="text-sm font-medium text-amber-200">{text.plainTitle}</p>
            <p className="mt-1 text-xs text-white/60">{upload.plainNotice === "chosen" ? text.plainChosen : text.plainAsk}</p>
          </div>
          <AppLink href="/encryption" className="shrink-0 rounded-full bg-white px-3 py-1.5 text-xs font-medium text-black hover:bg-white/90">
            {text.setUpKeys}
          </AppLink>
        </section>
      )}

      <div
        role="button"
        tabIndex={0}
        aria-disabled={upload.uploading}
        onClick={() => !upload.uploading && chooser.current?.click()}
        onKeyDown={(e) => {
          if ((e.key === "Enter" || e.key === " ") && !upload.uploading) chooser.current?.click();
        }}
        {...upload.dropZone}
        className={`mt-8 flex cursor-pointer flex-col items-center justify-center rounded-2xl border-2 border-dashed px-6 py-12 text-center transition-colors ${
          upload.dragging ? "border-white/60 bg-white/[0.06]" : "border-white/15 bg-white/[0.02] hover:border-white/30"
        }`}
      >
        <span aria-hidden className="text-4xl text-white/55">
          {text.glyph}
        </span>
        <p className="mt-3 font-medium text-white">{upload.items.length === 0 ? text.dropFirst : text.dropMore}</p>
        <p className="mt-1 text-sm text-white/55">{text.browse}</p>
        <input
          ref={chooser}
          type="file"
          accept={chooserAccept}
          multiple
          hidden
          aria-label={text.chooserLabel}
          onChange={(e) => {
            if (e.target.files) upload.addFiles(Array.from(e.target.files));
            e.target.value = "";
          }}
        />
      </div>

      {upload.items.length > 0 && (
        <ul className="mt-6 space-y-2">
          {upload.items.map((item) => {
            const editable = item.status === "pending";
            return (
              <li key={item.id} className="rounded-xl border border-white/10 bg-white/[0.03] px-3 py-2.5">
                <div className="flex items-center gap-3">
                  <div className="h-10 w-10 shrink-0 overflow-hidden rounded-md">
                    {item.coverPreview ? (
                      // eslint-disable-next-line @next/next/no-img-element
                      <img src={item.coverPreview} alt="" width={40} height={40} className="h-10 w-10 object-cover" />
                    ) : (
                      <CoverPlaceholder />
                    )}
                  </div>
                  <div className="min-w-0 flex-1">
                    {item.status === "refused" ? (
                      <p className="truncate text-sm text-white/80">{item.file.name}</p>
                    ) : (
                      metaFields.map(({ name, label, look }) => (
                      <input
                        key={name}
                        value={item.meta[name]}
                        placeholder={label}
                        aria-label={label}
                        disabled={!editable}
                        onChange={(e) => upload.editMeta(item.id, name, e.target.value)}
                        className={`${field} ${look}`}
                      />
                      ))
                    )}
                  </div>
                  {item.status === "uploading" && <ProgressPercent store={upload.progress} id={item.id} />}
                  {item.info && <span className="shrink-0 text-xs tabular-nums text-white/55">{detailLine(item.file.size, item.info)}</span>}
                  <StatusMark status={item.status} />
                  {(editable || item.status === "refused" || item.status === "checking") && !upload.uploading && (
                    <button
                      type="button"
                      aria-label={text.remove}
                      onClick={() => upload.remove(item.id)}
                      className="shrink-0 rounded-md p-1 text-white/55 hover:bg-white/10 hover:text-white"
                    >
                      <svg aria-hidden viewBox="0 0 16 16" className="h-4 w-4" fill="none" stroke="currentColor" strokeWidth="1.6">
                        <path d="M4 4l8 8M12 4l-8 8" strokeLinecap="round" />
                      </svg>
                    </button>
                  )}
                </div>
                {item.status === "uploading" && (
                  <ProgressBar store={upload.progress} id={item.id} label={text.progressOf(item.meta.title || item.file.name)} />
                )}
                {item.status === "error" && item.errorMsg && <p className="mt-1.5 pl-[52px] text-xs text-red-400">{item.errorMsg}</p>}
                {item.status === "refused" && item.errorMsg && (
                  <p className="mt-1.5 pl-[52px] text-xs text-amber-200">{text.refusedWhy(item.file.name, item.errorMsg)}</p>
                )}
              </li>
            );
          })}
        </ul>
      )}

      {upload.items.length > 0 &&
        (upload.plainQuestion.asking ? (
          <PlainQuestion count={upload.pending} question={upload.plainQuestion} />
        ) : upload.finished ? (
          <div className="mt-6 flex items-center justify-between">
            <p className="text-sm text-white/70">{text.summary(upload.uploadedCount, upload.failed, upload.refused)}</p>
            <AppLink href="/tracks" className="text-sm font-medium text-white hover:underline">
              {text.library}
            </AppLink>
          </div>
        ) : (
          <button
            type="button"
            disabled={upload.uploading || upload.pending === 0}
            onClick={() => void upload.run()}
            className="mt-6 w-full rounded-xl bg-white py-3 text-sm font-semibold text-black transition-opacity hover:bg-white/90 disabled:opacity-40"
          >
            {upload.uploading ? text.running(upload.uploadedCount + 1, upload.notFailed) : text.upload(upload.pending)}
          </button>
        ))}
    </main>
  );
}
