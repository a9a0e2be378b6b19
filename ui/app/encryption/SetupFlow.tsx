"use client";
import { useEffect, useState } from "react";
import ErrorBox from "@/components/auth/ErrorBox";
import * as look from "@/components/auth/styles";
import { text } from "./text";
import { signOutHere } from "./useEncryption";
import { useSetupFlow } from "./useSetupFlow";
import { copySecret } from "@/lib/clipboard";

interface Props {
  userId: string;
  reset: boolean;
  onCancelReset: () => void;
  onDone: () => void;
  onLater: () => void;
}

// Copies the phrase as one line of words; the clipboard is cleared again after a minute.
function CopyPhrase({ words }: { words: readonly string[] }) {
  const [copied, setCopied] = useState<"no" | "yes" | "failed">("no");
  useEffect(() => {
    if (copied === "no") return;
    const done = setTimeout(() => setCopied("no"), 4_000);
    return () => clearTimeout(done);
  }, [copied]);
  return (
    <div className="mt-3 flex items-center gap-3">
      <button
        type="button"
        className="rounded-full border border-white/20 px-3 py-1 text-xs text-white hover:bg-white/10"
        onClick={() => void copySecret(words.join(" ")).then((ok) => setCopied(ok ? "yes" : "failed"))}
      >
        {text.copyPhrase}
      </button>
      <span role="status" className="text-xs text-white/70">
        {copied === "yes" ? text.phraseCopied : copied === "failed" ? text.copyFailed : ""}
      </span>
    </div>
  );
}

export default function SetupFlow({ userId, reset, onCancelReset, onDone, onLater }: Props) {
  const flow = useSetupFlow(userId, reset);

  if (flow.step === "intro") {
    return (
      <section className={look.card}>
        <h1 className={look.title}>{text.introTitle}</h1>
        <ul className="mt-5 space-y-3 text-sm text-white/70">
          {text.introPoints.map((point) => (
            <li key={point} className="flex gap-3">
              <span aria-hidden className="mt-1.5 h-1.5 w-1.5 shrink-0 rounded-full bg-white/50" />
              <span>{point}</span>
            </li>
          ))}
        </ul>
        <button type="button" className={`${look.primaryButton} mt-6`} onClick={() => flow.setStep("phrase")}>
          {text.createPhrase}
        </button>
        <p className="mt-5 text-center text-xs text-white/50">{text.laterNote}</p>
        <button type="button" className={`${look.quietButton} mt-2 block w-full text-center`} onClick={onLater}>
          {text.later}
        </button>
        <button type="button" className={`${look.quietButton} mt-3 block w-full text-center`} onClick={signOutHere}>
          {text.signOut}
        </button>
      </section>
    );
  }

  if (flow.step === "phrase") {
    return (
      <section className={look.card}>
        {reset && (
          <button type="button" className={`${look.quietButton} mb-3`} onClick={onCancelReset}>
            {text.cancel}
          </button>
        )}
        <h1 className={look.title}>{text.phraseTitle}</h1>
        <p className={look.subtitle}>{reset ? text.resetSubtitle : text.phraseSubtitle}</p>
        {flow.words ? (
          <>
            <ol aria-label={text.phraseTitle} className="selectable mt-5 grid grid-flow-col grid-cols-3 grid-rows-8 gap-x-4 gap-y-1.5 font-mono text-sm text-white">
              {flow.words.map((word, i) => (
                <li key={i} className="flex gap-2">
                  <span className="w-5 select-none text-right text-white/60" aria-hidden="true">
                    {i + 1}
                  </span>
                  <span>{word}</span>
                </li>
              ))}
            </ol>
            <CopyPhrase words={flow.words} />
          </>
        ) : (
          !flow.error && <div aria-label={text.loadingWords} className="mt-5 h-48 animate-pulse rounded-lg bg-white/[0.06]" />
        )}
        <p className="mt-4 text-xs text-white/50">{text.phraseNote}</p>
        <div className="mt-4">
          <ErrorBox message={flow.error} />
        </div>
        {flow.error && !flow.words ? (
          <button type="button" className={look.primaryButton} onClick={flow.askAgain}>
            {text.tryAgain}
          </button>
        ) : (
          <button type="button" className={look.primaryButton} disabled={!flow.words} onClick={flow.writtenDown}>
            {text.writtenDown}
          </button>
        )}
      </section>
    );
  }

  if (flow.step === "confirm") {
    return (
      <section className={look.card}>
        <button type="button" className={`${look.quietButton} mb-3`} onClick={flow.showAgain}>
          {text.showAgain}
        </button>
        <h1 className={look.title}>{text.confirmTitle}</h1>
        <p className={look.subtitle}>{text.confirmSubtitle}</p>
        <form noValidate className="mt-5" onSubmit={(e) => void flow.submit(e)}>
          {(flow.positions ?? []).map((position, i) => (
            <div key={position} className="mb-4">
              <label htmlFor={`word-${position}`} className={look.label}>
                {text.wordLabel(position)}
              </label>
              <input
                id={`word-${position}`}
                className={`${look.field} ${look.fieldBorder(false)}`}
                value={flow.inputs[i]}
                onChange={(e) => flow.type(i, e.target.value)}
                autoFocus={i === 0}
                autoComplete="off"
                autoCorrect="off"
                autoCapitalize="off"
                spellCheck={false}
              />
            </div>
          ))}
          <ErrorBox message={flow.error} />
          <button type="submit" className={look.primaryButton} disabled={flow.saving || flow.blank}>
            {flow.saving ? text.saving : text.confirm}
          </button>
        </form>
      </section>
    );
  }

  return (
    <section className={look.card}>
      <h1 className={look.title}>{text.doneTitle}</h1>
      <p className={look.subtitle}>{text.doneSubtitle}</p>
      <button type="button" className={`${look.primaryButton} mt-6`} onClick={onDone}>
        {text.continue}
      </button>
    </section>
  );
}
