"use client";
import { useState } from "react";
import { failureText } from "@/lib/sharing/api";
import { cleanUsername } from "@/lib/sharing/rules";
import { isSiteError, site, type PlaylistSharing } from "@/lib/site";
import { playlistText as text } from "./text";
import { useLinkSettings, type PinSettings } from "./useLinkSettings";

export interface PlaylistSettings extends PinSettings {
  isPublic: boolean;
}

type Link = NonNullable<PlaylistSharing["share"]>;
type Person = PlaylistSharing["people"][number];

export const playlistDefaults: PlaylistSettings = { allowDownload: true, pinRequired: false, pin: "", isPublic: false };

const settingsOf = (link: Link): PlaylistSettings => ({ allowDownload: link.allow_download, pinRequired: Boolean(link.pin), pin: link.pin ?? "", isPublic: link.is_public });

export const playlistSettingsDiffer = (link: Link, s: PlaylistSettings) =>
  s.allowDownload !== link.allow_download || s.isPublic !== link.is_public || (s.pinRequired ? s.pin : null) !== (link.pin ?? null);

// A PIN and a public link exclude each other.
export function changeSettings(s: PlaylistSettings, next: Partial<PlaylistSettings>): PlaylistSettings {
  const merged = { ...s, ...next };
  if (next.pinRequired === true) merged.isPublic = false;
  if (next.pinRequired === false) merged.pin = "";
  if (next.isPublic === true) {
    merged.pinRequired = false;
    merged.pin = "";
  }
  return merged;
}

export const playlistPersonName = (p: Person) => (p.username ? `@${p.username}` : p.display_name || null);

const wentWrong = (reason: unknown) => failureText(reason, text.wentWrong, text.wentWrongOffline);

async function readSharing(playlistId: string): Promise<PlaylistSharing> {
  const answer = await site.getPlaylistSharing(playlistId);
  return { share: answer.share ?? null, people: answer.people ?? [] };
}

export function usePlaylistSharing(playlistId: string) {
  const [username, setUsername] = useState("");
  const [shareError, setShareError] = useState<string | null>(null);
  const [shareResult, setShareResult] = useState<string | null>(null);
  const d = useLinkSettings<PlaylistSharing, Link, Person, PlaylistSettings>({
    id: playlistId,
    read: () => readSharing(playlistId),
    readFailure: (reason) => failureText(reason, text.couldNotLoad, text.couldNotLoadOffline),
    actionFailure: (reason) => (reason instanceof Error && !isSiteError(reason) ? reason.message : wentWrong(reason)),
    defaults: playlistDefaults,
    settingsOf,
    differ: playlistSettingsDiffer,
    merge: changeSettings,
    regenerate: () => site.regeneratePlaylistLink(playlistId),
    deleteLink: () => site.deletePlaylistLink(playlistId),
    removePerson: (person) => site.removePlaylistPerson(playlistId, person.user_id),
    personName: playlistPersonName,
    text,
  });
  const { run, reload, settings } = d;

  const body = () => ({ allow_download: settings.allowDownload, is_public: settings.isPublic, pin: settings.pinRequired ? settings.pin : null });

  const generate = () =>
    void run("generate", async () => {
      d.checkPin();
      try {
        await site.createPlaylistShare({ playlist_id: playlistId, ...body() });
      } catch (reason) {
        if (!isSiteError(reason, 409)) throw reason;
      }
      await reload();
    });

  const save = () =>
    void run("save", async () => {
      d.checkPin();
      await site.updatePlaylistLink(playlistId, body());
      await reload();
      return text.saved;
    });

  // Sharing with a person has a line of its own, under its field.
  const share = async () => {
    const name = cleanUsername(username);
    if (!name) return;
    setShareError(null);
    setShareResult(null);
    d.setRunning("share");
    try {
      await site.addPlaylistCollaborator(playlistId, name);
      setShareResult(text.sharedWith(name));
      setUsername("");
      await reload();
    } catch (reason) {
      setShareError(failureText(reason, text.couldNotShare, text.couldNotShareOffline));
    } finally {
      d.setRunning(null);
    }
  };

  return { ...d, generate, save, username, setUsername, share, shareError, shareResult };
}
