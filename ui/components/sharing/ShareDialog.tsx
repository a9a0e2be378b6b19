"use client";
// The dialog of a track's normal share links: a new link with its options, and the links it has.
import { siteOrigin } from "@/lib/settings";
import { shortDate } from "@/lib/sharing/rules";
import { button, DialogHeader, DialogLayer, input, PinField, quiet, Switch } from "./parts";
import { shareText as text, untitled } from "./text";
import { useShareDialog } from "./useShareDialog";

interface Props {
  trackId: string;
  trackTitle: string | null;
  onClose: () => void;
}

function expiryLine(expiresAt: string | null): string {
  if (!expiresAt) return text.neverExpires;
  return Date.parse(expiresAt) <= Date.now() ? text.expired : text.expiresOn(shortDate(expiresAt));
}

export default function ShareDialog({ trackId, trackTitle, onClose }: Props) {
  const d = useShareDialog(trackId);
  const f = d.form;

  const invitations = (shareId: string) => (
    <div className="mt-3">
      <textarea
        aria-label={text.invitePlaceholder}
        placeholder={text.invitePlaceholder}
        value={d.inviteText}
        onChange={(e) => d.setInviteText(e.target.value)}
        className={`${input} h-16 resize-none`}
      />
      <button type="button" className={`${quiet} mt-2`} disabled={d.sending || d.inviteText.trim() === ""} onClick={() => void d.sendInvites(shareId)}>
        {d.sending ? text.sending : text.sendInvites}
      </button>
      {d.inviteResult && <p className="mt-1 text-xs text-emerald-300">{d.inviteResult}</p>}
      {d.inviteError && <p role="alert" className="mt-1 text-xs text-red-300">{d.inviteError}</p>}
    </div>
  );

  const newLink = d.created ? (
    <div className="mt-4">
      {d.qr && <img src={d.qr} alt={text.qrAlt} width={160} height={160} className="mx-auto h-40 w-40" />}
      <p className="mt-3 text-sm font-medium">{text.shareLink}</p>
      <div className="mt-1 flex gap-2">
        <input readOnly aria-label={text.shareLink} value={d.created.share_url} className={`${input} font-mono text-xs`} />
        <button type="button" className={quiet} onClick={() => void d.copy(d.created!.share_url)}>
          {d.copied ? text.copied : text.copy}
        </button>
      </div>
      <p className="mt-4 text-sm font-medium">{text.inviteTitle}</p>
      {invitations(d.created.share_id)}
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className={quiet} onClick={d.again}>
          {text.newLink}
        </button>
        <button type="button" className={button} onClick={onClose}>
          {text.done}
        </button>
      </div>
    </div>
  ) : (
    <div className="mt-4">
      <label htmlFor="share-label" className="text-sm">
        {text.label}
      </label>
      <input id="share-label" placeholder={text.labelPlaceholder} value={f.label} onChange={(e) => d.change({ label: e.target.value })} className={`${input} mt-1`} />
      <p className="mt-3 text-sm">{text.linkExpires}</p>
      <div className="mt-1 flex gap-2">
        {text.expiries.map((e) => (
          <button
            key={e.value}
            type="button"
            aria-pressed={f.expiry === e.value}
            onClick={() => d.change({ expiry: e.value })}
            className={`rounded-full px-3 py-1 text-xs ${f.expiry === e.value ? "bg-white text-black" : "bg-white/10 text-white/80"}`}
          >
            {e.label}
          </button>
        ))}
      </div>
      <div className="mt-2">
        <Switch label={text.privateLink} note={text.privateNote} on={f.isPrivate} onChange={(on) => d.change({ isPrivate: on })} />
        <Switch label={text.feedback} note={text.feedbackNote} on={f.allowFeedback} onChange={(on) => d.change({ allowFeedback: on })} />
        <Switch label={text.download} note={text.downloadNote} on={f.allowDownload} onChange={(on) => d.change({ allowDownload: on })} />
        <Switch label={text.pin} note={text.pinNote} on={f.pinRequired} onChange={(on) => d.change({ pinRequired: on })} />
        {f.pinRequired && <PinField value={f.pin} onChange={(pin) => d.change({ pin })} />}
        <Switch label={text.emails} note={text.emailsNote} on={f.emailsOn} onChange={(on) => d.change({ emailsOn: on })} />
        {f.emailsOn && <textarea aria-label={text.emailsField} placeholder={text.emailsField} value={f.emails} onChange={(e) => d.change({ emails: e.target.value })} className={`${input} h-16 resize-none`} />}
        <Switch label={text.usernames} note={text.usernamesNote} on={f.usernamesOn} onChange={(on) => d.change({ usernamesOn: on })} />
        {f.usernamesOn && (
          <textarea aria-label={text.usernamesField} placeholder={text.usernamesPlaceholder} value={f.usernames} onChange={(e) => d.change({ usernames: e.target.value })} className={`${input} h-16 resize-none`} />
        )}
      </div>
      {d.error && <p role="alert" className="mt-3 text-sm text-red-300">{d.error}</p>}
      <button type="button" className={`${button} mt-4 w-full`} disabled={d.creating} onClick={() => void d.create()}>
        {d.creating ? text.creating : text.create}
      </button>
    </div>
  );

  const manage = (
    <div className="mt-4">
      {d.manageError && <p role="alert" className="mb-2 text-sm text-red-300">{d.manageError}</p>}
      {d.links === null ? (
        <p className="text-sm text-white/50">{text.loading}</p>
      ) : d.links.length === 0 ? (
        <p className="text-sm text-white/50">{text.noLinks}</p>
      ) : (
        <ul className="space-y-3">
          {d.links.map((link) => (
            <li key={link.id} className="rounded-xl border border-white/10 p-3">
              <p className="text-sm font-medium">{link.label || text.untitledLink}</p>
              <p className="text-xs text-white/50">
                {[expiryLine(link.expires_at), text.viewsCount(link.view_count), text.downloadsCount(link.download_count), ...(link.access_code ? [text.pinBadge] : []), ...(link.allow_download ? [] : [text.noDownload])].join(" · ")}
              </p>
              <p className="font-mono text-[11px] text-white/55">{link.token.slice(0, 12)}…</p>
              <div className="mt-2 flex gap-2">
                <button type="button" className={quiet} onClick={() => void d.togglePanel(link.id)}>
                  {text.invitePeople}
                </button>
                <button type="button" className={quiet} onClick={() => void navigator.clipboard?.writeText(`${siteOrigin}/share/${encodeURIComponent(link.token)}`).catch(() => {})}>
                  {text.copyLink}
                </button>
                <button type="button" className={quiet} onClick={() => void d.revoke(link)}>
                  {text.revoke}
                </button>
              </div>
              {d.panel === link.id && (
                <div className="mt-3">
                  {d.invites === null ? (
                    <p className="text-xs text-white/50">{text.loading}</p>
                  ) : (
                    d.invites.length > 0 && (
                      <>
                        <p className="text-xs font-medium">{text.invited}</p>
                        <ul className="mt-1 space-y-0.5 text-xs text-white/60">
                          {d.invites.map((i) => (
                            <li key={i.id}>
                              {i.email} — {i.opened_at ? text.opened : text.pending}
                            </li>
                          ))}
                        </ul>
                      </>
                    )
                  )}
                  {invitations(link.id)}
                </div>
              )}
            </li>
          ))}
        </ul>
      )}
    </div>
  );

  return (
    <DialogLayer label={text.title} onClose={onClose}>
      <DialogHeader title={text.title} subtitle={trackTitle || untitled} closeLabel={text.close} onClose={onClose} />
      <div role="tablist" className="mt-4 flex gap-1 rounded-full bg-white/5 p-1">
        <button type="button" role="tab" aria-selected={d.tab === "new"} onClick={() => d.setTab("new")} className={`flex-1 rounded-full py-1 text-sm ${d.tab === "new" ? "bg-white/15" : "text-white/60"}`}>
          {text.newLinkTab}
        </button>
        <button type="button" role="tab" aria-selected={d.tab === "manage"} onClick={() => void d.openManage()} className={`flex-1 rounded-full py-1 text-sm ${d.tab === "manage" ? "bg-white/15" : "text-white/60"}`}>
          {text.manageTab}
        </button>
      </div>
      {d.tab === "new" ? newLink : manage}
    </DialogLayer>
  );
}
