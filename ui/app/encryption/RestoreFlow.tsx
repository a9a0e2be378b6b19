"use client";
import ErrorBox from "@/components/auth/ErrorBox";
import * as look from "@/components/auth/styles";
import DeviceLinkQr from "@/components/keys/DeviceLinkQr";
import { text } from "./text";
import { signOutHere } from "./useEncryption";
import { useRestoreFlow } from "./useRestoreFlow";

interface Props {
  userId: string;
  onStartOver: () => void;
  onDone: () => void;
}

function SignOut() {
  return (
    <button type="button" className={`${look.quietButton} mt-4 block w-full text-center`} onClick={signOutHere}>
      {text.signOut}
    </button>
  );
}

export default function RestoreFlow({ userId, onStartOver, onDone }: Props) {
  const flow = useRestoreFlow(userId);

  if (flow.view === "code") {
    return (
      <section className={look.card}>
        <h1 className={look.title}>{text.unlockTitle}</h1>
        <p className={look.subtitle}>{text.codeSubtitle}</p>
        <div className="mt-6">
          <DeviceLinkQr purpose="unlock" onLinked={() => flow.setView("unlocked")} />
        </div>
        <button type="button" className={`${look.primaryButton} mt-6`} onClick={() => flow.setView("phrase")}>
          {text.usePhrase}
        </button>
        <SignOut />
      </section>
    );
  }

  if (flow.view === "phrase") {
    return (
      <section className={look.card}>
        <button type="button" className={`${look.quietButton} mb-3`} onClick={flow.backToCode}>
          {text.scanInstead}
        </button>
        <h1 className={look.title}>{text.unlockTitle}</h1>
        <p className={look.subtitle}>{text.phraseEntrySubtitle}</p>
        <form noValidate className="mt-5" onSubmit={(e) => void flow.submit(e)}>
          <textarea
            aria-label={text.phraseLabel}
            className={`${look.field} ${look.fieldBorder(false)} h-28 resize-none font-mono`}
            placeholder={text.phrasePlaceholder}
            value={flow.phrase}
            onChange={(e) => flow.setPhrase(e.target.value)}
            autoFocus
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
          />
          <div className="mt-3">
            <ErrorBox message={flow.error} />
          </div>
          <button type="submit" className={look.primaryButton} disabled={flow.busy || flow.phrase.trim() === ""}>
            {flow.busy ? text.restoring : text.restore}
          </button>
        </form>
        {flow.startingOver ? (
          <div className="mt-6 rounded-xl border border-white/10 bg-white/[0.04] p-4">
            <h2 className="text-sm font-semibold text-white">{text.startOverTitle}</h2>
            <p className="mt-2 text-sm text-white/60">{text.startOverText}</p>
            <div className="mt-4 flex justify-end gap-3">
              <button type="button" className={look.quietButton} onClick={() => flow.setStartingOver(false)}>
                {text.cancel}
              </button>
              <button type="button" className="rounded-full bg-red-500/90 px-4 py-2 text-sm font-medium text-white" onClick={onStartOver}>
                {text.createNewKey}
              </button>
            </div>
          </div>
        ) : (
          <button type="button" className={`${look.quietButton} mt-6 block w-full text-center`} onClick={() => flow.setStartingOver(true)}>
            {text.lostPhrase}
          </button>
        )}
        <SignOut />
      </section>
    );
  }

  return (
    <section className={look.card}>
      <h1 className={look.title}>{text.unlockedTitle}</h1>
      <p className={look.subtitle}>{text.unlockedSubtitle}</p>
      <button type="button" className={`${look.primaryButton} mt-6`} onClick={onDone}>
        {text.continue}
      </button>
    </section>
  );
}
