"use client";
// The one link of a playlist and the people who can use the playlist.
import { LinkPanel, PeopleList, ShareWithUser } from "./LinkPanel";
import { button, DialogHeader, DialogLayer, PinField, StatusLine, Switch } from "./parts";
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
      {s.pinRequired && <PinField value={s.pin} onChange={(pin) => d.change({ pin })} />}
      {d.link && <p className="text-xs text-white/55">{text.pinAffectsNew}</p>}
      <Switch
        label={text.makePublic}
        note={s.isPublic ? text.publicOn : s.pinRequired ? text.publicOffPin : text.publicOff}
        on={s.isPublic}
        onChange={(on) => d.change({ isPublic: on })}
      />
    </div>
  );

  return (
    <DialogLayer label={text.title} onClose={onClose}>
      <DialogHeader
        title={text.title}
        subtitle={playlistName || untitled}
        closeLabel={text.close}
        onClose={onClose}
        action={
          d.link && (
            <button type="button" className={button} disabled={!d.changed || d.running !== null} onClick={d.save}>
              {busy("save") ? text.saving : text.save}
            </button>
          )
        }
      />
      {d.loadError ? (
        <p role="alert" className="mt-4 text-sm text-red-300">{d.loadError}</p>
      ) : !d.loaded ? (
        <p className="mt-4 text-sm text-white/50">{text.loading}</p>
      ) : (
        <>
          <StatusLine error={d.error} result={d.result} />
          <LinkPanel
            title={text.shareLink}
            state={d}
            settings={settings}
            create={{ label: text.generate, busyLabel: text.generating, action: "generate", onCreate: d.generate }}
          />
          <ShareWithUser about={text.shareWithUserNote} username={d.username} onUsername={d.setUsername} onShare={() => void d.share()} busy={busy("share")} disabled={d.running !== null}>
            {d.shareError && <p role="alert" className="mt-2 text-xs text-red-300">{d.shareError}</p>}
            {d.shareResult && <p className="mt-2 text-xs text-emerald-300">{d.shareResult}</p>}
          </ShareWithUser>
          {d.link && (
            <PeopleList
              people={d.people.map((p) => ({
                id: p.user_id,
                name: playlistPersonName(p) ?? text.unknownUser,
                avatarUrl: p.avatar_url,
                badge: p.role === "editor" ? text.editor : undefined,
              }))}
              disabled={d.running !== null}
              onRemove={(id) => {
                const person = d.people.find((p) => p.user_id === id);
                if (person) void d.removePerson(person);
              }}
            />
          )}
        </>
      )}
    </DialogLayer>
  );
}
