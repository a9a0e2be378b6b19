"use client";
import { shortDate } from "@/lib/sharing/rules";
import ChoiceMenu from "@/components/ChoiceMenu";
import { LinkPanel, PeopleList, ShareWithUser } from "./LinkPanel";
import { button, DialogHeader, DialogLayer, input, PinField, quiet, section, StatusLine, Switch } from "./parts";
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
      {d.settings.pinRequired && <PinField value={d.settings.pin} onChange={(pin) => d.change({ pin })} />}
    </div>
  );

  return (
    <DialogLayer label={text.title} onClose={onClose}>
      <DialogHeader
        title={text.title}
        subtitle={track.title || untitled}
        closeLabel={text.close}
        onClose={onClose}
        action={
          hasLink && (
            <button type="button" className={button} disabled={!d.changed || d.running !== null} onClick={d.save}>
              {busy("save") ? text.saving : text.save}
            </button>
          )
        }
      >
        <p className="mt-1 flex items-center gap-1 text-xs text-emerald-300">
          <span aria-hidden>🔒</span>
          {text.stays}
        </p>
      </DialogHeader>

      {d.loadError ? (
        <p role="alert" className="mt-5 text-sm text-red-300">{d.loadError}</p>
      ) : !d.loaded ? (
        <p className="mt-5 text-sm text-white/50">{text.loading}</p>
      ) : (
        <>
          <StatusLine error={d.error} result={d.result} />
          <ShareWithUser about={text.shareWithUserNote} username={d.username} onUsername={d.setUsername} onShare={d.share} busy={busy("share")} disabled={d.running !== null} />
          <LinkPanel
            title={text.linkTitle}
            note={text.linkNote}
            state={d}
            settings={settings}
            create={{ label: text.create, busyLabel: text.creating, action: "create", onCreate: d.create }}
          />
          <PeopleList
            people={d.people.map((p) => ({
              id: p.user_id,
              name: personName(p) ?? text.unknownUser,
              avatarUrl: p.avatar_url,
              detail: text.sources[p.source ?? ""] ?? text.sharedByYou,
            }))}
            disabled={d.running !== null}
            onRemove={(id) => {
              const person = d.people.find((p) => p.user_id === id);
              if (person) void d.removePerson(person);
            }}
          />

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
