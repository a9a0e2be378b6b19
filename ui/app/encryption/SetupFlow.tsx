"use client";
import ErrorBox from "@/components/auth/ErrorBox";
import * as look from "@/components/auth/styles";
import { text } from "./text";
import { signOutHere } from "./useEncryption";
import { useSetupFlow } from "./useSetupFlow";

interface Props {
  userId: string;
  reset: boolean;
  onCancelReset: () => void;
  onDone: () => void;
  onLater: () => void;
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
          <ol className="mt-5 grid select-text grid-flow-col grid-cols-3 grid-rows-8 gap-x-4 gap-y-1.5 font-mono text-sm text-white">
            {flow.words.map((word, i) => (
              <li key={i} className="flex gap-2">
                <span className="w-5 text-right text-white/40">{i + 1}</span>
                <span>{word}</span>
              </li>
            ))}
          </ol>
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
