"use client";
// The one link of a playlist and the people who can use the playlist.
import { pinInput } from "@/lib/sharing/rules";
import { Avatar, button, DialogLayer, heading, input, note, quiet, section, Switch } from "./parts";
import { playlistText as text, untitled } from "./text";
import { playlistPersonName, usePlaylistSharing } from "./usePlaylistSharing";

interface Props {
  playlistId: string;
  playlistName: string | null;
  onClose: () => void;
}

export default function PlaylistSharingDialog({ playlistId, playlistName, onClose }: Props) {
  const d = usePlaylistSharing(playlistId);
  const s = d.settings;
  const busy = (name: string) => d.running === name;

  const settings = (
    <div className="mt-3">
      <Switch label={text.allowDownloads} note={text.allowDownloadsNote} on={s.allowDownload} onChange={(on) => d.change({ allowDownload: on })} />
      <Switch label={text.requirePin} note={text.requirePinNote} on={s.pinRequired} onChange={(on) => d.change({ pinRequired: on })} />
      {s.pinRequired && (
        <input aria-label="PIN" inputMode="numeric" placeholder="0000" value={s.pin} onChange={(e) => d.change({ pin: pinInput(e.target.value) })} className={`${input} w-28 text-center`} />
      )}
      {d.link && <p className="text-xs text-white/55">{text.pinAffectsNew}</p>}
      <Switch
        label={text.makePublic}
        note={s.isPublic ? text.publicOn : s.pinRequired ? text.publicOffPin : text.publicOff}
        on={s.isPublic}
        onChange={(on) => d.change({ isPublic: on })}
      />
    </div>
  );

  const shareWithUser = (
    <div className={section}>
      <h3 className={heading}>{text.shareWithUser}</h3>
      <p className={note}>{text.shareWithUserNote}</p>
      <form
        className="mt-3 flex gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          void d.share();
        }}
      >
        <input aria-label={text.username} placeholder={text.username} value={d.username} onChange={(e) => d.setUsername(e.target.value)} autoCapitalize="off" autoCorrect="off" spellCheck={false} className={input} />
        <button type="submit" className={button} disabled={d.running !== null || d.username.trim() === ""}>
          {busy("share") ? text.sharing : text.share}
        </button>
      </form>
      {d.shareError && <p role="alert" className="mt-2 text-xs text-red-300">{d.shareError}</p>}
      {d.shareResult && <p className="mt-2 text-xs text-emerald-300">{d.shareResult}</p>}
    </div>
  );

  return (
    <DialogLayer label={text.title} onClose={onClose}>
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0">
          <h2 className="text-base font-semibold">{text.title}</h2>
          <p className="truncate text-sm text-white/60">{playlistName || untitled}</p>
        </div>
        <div className="flex items-center gap-2">
          {d.link && (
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
        <p role="alert" className="mt-4 text-sm text-red-300">{d.loadError}</p>
      ) : !d.loaded ? (
        <p className="mt-4 text-sm text-white/50">{text.loading}</p>
      ) : (
        <>
          {(d.error || d.result) && <p className={`mt-4 text-sm ${d.error ? "text-red-300" : "text-emerald-300"}`}>{d.error ?? d.result}</p>}
          {d.link ? (
            <div className={section}>
              <h3 className={heading}>{text.shareLink}</h3>
              <div className="mt-2 flex gap-2">
                <input readOnly aria-label={text.shareLink} value={d.link.url} className={`${input} font-mono text-xs`} />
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
            </div>
          ) : (
            <div className={section}>
              {settings}
              <button type="button" className={`${button} mt-3`} disabled={d.running !== null} onClick={d.generate}>
                {busy("generate") ? text.generating : text.generate}
              </button>
            </div>
          )}
          {shareWithUser}
          {d.link && (
            <div className={section}>
              <h3 className={heading}>{text.people}</h3>
              {d.people.length === 0 ? (
                <p className="mt-2 text-sm text-white/50">{text.nobody}</p>
              ) : (
                <ul className="mt-2 space-y-2">
                  {d.people.map((p) => {
                    const name = playlistPersonName(p) ?? text.unknownUser;
                    return (
                      <li key={p.user_id} className="flex items-center gap-3">
                        <Avatar url={p.avatar_url} name={p.username || p.display_name || "?"} />
                        <p className="min-w-0 flex-1 truncate text-sm">
                          {name}
                          {p.role === "editor" && <span className="ml-2 rounded bg-white/10 px-1.5 py-0.5 text-[10px]">{text.editor}</span>}
                        </p>
                        <button type="button" className={quiet} disabled={d.running !== null} onClick={() => d.removePerson(p)}>
                          {text.remove}
                        </button>
                      </li>
                    );
                  })}
                </ul>
              )}
            </div>
          )}
        </>
      )}
    </DialogLayer>
  );
}
