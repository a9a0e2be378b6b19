"use client";
import { pinInput, shortDate } from "@/lib/sharing/rules";
import ChoiceMenu from "@/components/ChoiceMenu";
import { Avatar, button, DialogLayer, heading, input, note, quiet, section, Switch } from "./parts";
import type { ShareableTrack } from "./shareHost";
import { encryptedText as text, untitled } from "./text";
import { personName, useEncryptedShare, type ExpiryChoice } from "./useEncryptedShare";

interface Props {
  track: ShareableTrack;
  onClose: () => void;
  onWebLink?: () => void;
}

function expiryNote(expiresAt: string | null | undefined, hasLink: boolean): string {
  if (!hasLink) return text.stopsWorking;
  if (!expiresAt) return text.neverExpires;
  return Date.parse(expiresAt) <= Date.now() ? text.expired : text.expiresOn(shortDate(expiresAt));
}

export default function EncryptedShareDialog({ track, onClose, onWebLink }: Props) {
  const d = useEncryptedShare(track);
  const busy = (name: string) => d.running === name;
  const hasLink = d.link !== null;
  const choices: { value: ExpiryChoice; label: string }[] = [
    ...(hasLink ? [{ value: "keep" as const, label: text.keepCurrent }] : []),
    ...text.expiries.map((e) => ({ value: e.value, label: hasLink ? e.label + text.fromNow : e.label })),
  ];

  const settings = (
    <div className="mt-3">
      <div className="py-2">
        <p className="text-sm text-white">{text.expires}</p>
        <p className="text-xs text-white/50">{expiryNote(d.link?.expires_at, hasLink)}</p>
        <div className="mt-2">
          <ChoiceMenu
            id="share-expiry"
            label={text.expires}
            value={d.settings.expiry}
            options={choices}
            onChange={(expiry) => d.change({ expiry })}
            className={`${input} flex items-center justify-between gap-2 text-left`}
          />
        </div>
      </div>
      <Switch label={text.allowDownloads} note={text.allowDownloadsNote} on={d.settings.allowDownload} onChange={(on) => d.change({ allowDownload: on })} />
      <Switch label={text.requirePin} note={text.requirePinNote} on={d.settings.pinRequired} onChange={(on) => d.change({ pinRequired: on })} />
      {d.settings.pinRequired && (
        <input
          aria-label="PIN"
          inputMode="numeric"
          placeholder="0000"
          value={d.settings.pin}
          onChange={(e) => d.change({ pin: pinInput(e.target.value) })}
          className={`${input} w-28 text-center tracking-[0.4em]`}
        />
      )}
    </div>
  );

  return (
    <DialogLayer label={text.title} onClose={onClose}>
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0">
          <h2 className="text-base font-semibold">{text.title}</h2>
          <p className="truncate text-sm text-white/60">{track.title || untitled}</p>
          <p className="mt-1 flex items-center gap-1 text-xs text-emerald-300">
            <span aria-hidden>🔒</span>
            {text.stays}
          </p>
        </div>
        <div className="flex items-center gap-2">
          {hasLink && (
            <button type="button" className={button} disabled={!d.changed || d.running !== null} onClick={d.save}>
              {busy("save") ? text.saving : text.save}
            </button>
          )}
          <button type="button" aria-label={text.close} className="h-8 w-8 rounded-full text-white/60 hover:bg-white/10" onClick={onClose}>
            ✕
          </button>
        </div>
      </div>

      {d.loadError ? (
        <p role="alert" className="mt-5 text-sm text-red-300">{d.loadError}</p>
      ) : !d.loaded ? (
        <p className="mt-5 text-sm text-white/50">{text.loading}</p>
      ) : (
        <>
          {(d.error || d.result) && (
            <p role={d.error ? "alert" : "status"} className={`mt-4 text-sm ${d.error ? "text-red-300" : "text-emerald-300"}`}>
              {d.error ?? d.result}
            </p>
          )}

          <div className={section}>
            <h3 className={heading}>{text.shareWithUser}</h3>
            <p className={note}>{text.shareWithUserNote}</p>
            <form
              className="mt-3 flex gap-2"
              onSubmit={(e) => {
                e.preventDefault();
                d.share();
              }}
            >
              <input
                aria-label={text.username}
                placeholder={text.username}
                value={d.username}
                onChange={(e) => d.setUsername(e.target.value)}
                autoCorrect="off"
                autoCapitalize="off"
                spellCheck={false}
                className={input}
              />
              <button type="submit" className={button} disabled={d.running !== null || d.username.trim() === ""}>
                {busy("share") ? text.sharing : text.share}
              </button>
            </form>
          </div>

          <div className={section}>
            <h3 className={heading}>{text.linkTitle}</h3>
            <p className={note}>{text.linkNote}</p>
            {d.link ? (
              <>
                <div className="mt-3 flex items-center gap-2">
                  <input readOnly aria-label={text.linkTitle} value={d.link.url} className={`${input} font-mono text-xs`} />
                  <button type="button" className={quiet} onClick={() => void d.copy()}>
                    {d.copied ? text.copied : text.copy}
                  </button>
                </div>
                <div className="mt-2 flex items-center gap-3 text-xs text-white/50">
                  <span>{text.views(d.link.view_count)}</span>
                  <button type="button" className={quiet} disabled={d.running !== null} onClick={d.reset}>
                    {text.resetLink}
                  </button>
                  <button type="button" className={quiet} disabled={d.running !== null} onClick={d.remove}>
                    {text.deleteLink}
                  </button>
                </div>
                {settings}
                {d.changed && <p className="mt-2 text-xs text-amber-300">{text.unsaved}</p>}
              </>
            ) : (
              <>
                {settings}
                <button type="button" className={`${button} mt-3`} disabled={d.running !== null} onClick={d.create}>
                  {busy("create") ? text.creating : text.create}
                </button>
              </>
            )}
          </div>

          <div className={section}>
            <h3 className={heading}>{text.people}</h3>
            {d.people.length === 0 ? (
              <p className="mt-2 text-sm text-white/50">{text.nobody}</p>
            ) : (
              <ul className="mt-2 space-y-2">
                {d.people.map((p) => {
                  const name = personName(p) ?? text.unknownUser;
                  return (
                    <li key={p.user_id} className="flex items-center gap-3">
                      <Avatar url={p.avatar_url} name={name} />
                      <div className="min-w-0 flex-1">
                        <p className="truncate text-sm">{name}</p>
                        <p className="text-xs text-white/50">{text.sources[p.source ?? ""] ?? text.sharedByYou}</p>
                      </div>
                      <button type="button" className={quiet} disabled={d.running !== null} onClick={() => d.removePerson(p)}>
                        {text.remove}
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
          </div>

          <div className={section}>
            <Switch label={text.webPlayback} note={d.webOn ? text.webOn : text.webOff} on={d.webOn} disabled={d.running !== null} onChange={d.switchWeb} />
            {busy("web-on") && <p className="text-xs text-white/60">{text.uploadingCopy}</p>}
            {busy("web-off") && <p className="text-xs text-white/60">{text.deletingCopy}</p>}
            {d.webOn && onWebLink && (
              <button
                type="button"
                className={`${quiet} mt-2`}
                onClick={() => {
                  onClose();
                  onWebLink();
                }}
              >
                {text.webLink}
              </button>
            )}
          </div>
        </>
      )}
    </DialogLayer>
  );
}
