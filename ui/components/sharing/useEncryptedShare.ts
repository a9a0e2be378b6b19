"use client";
import { useState } from "react";
import { disableWebPlayback, enableWebPlayback } from "@/lib/keys/grantSync";
import { useRouter } from "@/lib/router";
import { messageOf } from "@/lib/sharing/api";
import { ask } from "@/lib/sharing/confirm";
import { cleanUsername } from "@/lib/sharing/rules";
import {
  addTrackPerson,
  createTrackLink,
  deleteTrackLink,
  getTrackLink,
  regenerateTrackLink,
  removeTrackPerson,
  updateTrackLink,
  type Expiry,
  type TrackLinkOptions,
} from "@/lib/sharing/trackLinks";
import type { TrackPeople } from "@/lib/site";
import type { ShareableTrack } from "./shareHost";
import { encryptedText as text, webPlaybackText } from "./text";
import { useLinkSettings, type PinSettings } from "./useLinkSettings";

export type ExpiryChoice = Expiry | "keep";

export interface LinkSettings extends PinSettings {
  expiry: ExpiryChoice;
}

type Link = NonNullable<TrackPeople["share"]>;
type Person = TrackPeople["people"][number];

export const defaultSettings: LinkSettings = { allowDownload: true, pinRequired: false, pin: "", expiry: "never" };

export const settingsOf = (link: Link): LinkSettings => ({
  allowDownload: link.allow_download,
  pinRequired: Boolean(link.pin),
  pin: link.pin ?? "",
  expiry: "keep",
});

export function settingsDiffer(link: Link, s: LinkSettings): boolean {
  return s.allowDownload !== link.allow_download || (s.pinRequired ? s.pin : null) !== (link.pin ?? null) || s.expiry !== "keep";
}

export const optionsOf = (s: LinkSettings): TrackLinkOptions => ({
  allowDownload: s.allowDownload,
  pin: s.pinRequired ? s.pin : null,
  ...(s.expiry !== "keep" ? { expiry: s.expiry } : {}),
});

export const personName = (p: Person) => (p.username ? `@${p.username}` : p.display_name || null);

export function useEncryptedShare(track: ShareableTrack) {
  const router = useRouter();
  const [username, setUsername] = useState("");
  const [webOn, setWebOn] = useState(Boolean(track.web_storage_path));
  const d = useLinkSettings<TrackPeople, Link, Person, LinkSettings>({
    id: track.id,
    read: () => getTrackLink(track.id),
    readFailure: messageOf,
    actionFailure: messageOf,
    defaults: defaultSettings,
    settingsOf,
    differ: settingsDiffer,
    merge: (s, next) => {
      const merged = { ...s, ...next };
      if (next.pinRequired === false) merged.pin = "";
      return merged;
    },
    regenerate: () => regenerateTrackLink(track.id),
    deleteLink: () => deleteTrackLink(track.id),
    removePerson: (person) => removeTrackPerson(track.id, person.user_id),
    personName,
    text,
  });
  const { run, reload } = d;

  const share = () => {
    const name = cleanUsername(username);
    if (!name) return;
    void run("share", async () => {
      await addTrackPerson(track.id, name);
      setUsername("");
      await reload();
      return text.invited(name);
    });
  };

  const create = () =>
    void run("create", async () => {
      d.checkPin();
      await createTrackLink(track.id, optionsOf(d.settings));
      await reload();
    });

  const save = () =>
    void run("save", async () => {
      d.checkPin();
      await updateTrackLink(track.id, optionsOf(d.settings));
      await reload();
      return text.saved;
    });

  const switchWeb = async () => {
    const turningOn = !webOn;
    if (!(await ask(turningOn ? webPlaybackText.enableQuestion(track.title) : webPlaybackText.disableQuestion(track.title)))) return;
    void run(turningOn ? "web-on" : "web-off", async () => {
      if (turningOn) await enableWebPlayback(track.id);
      else await disableWebPlayback(track.id);
      setWebOn(turningOn);
      router.refresh();
      return turningOn ? text.webOnDone : webPlaybackText.offNotice;
    });
  };

  return { ...d, username, setUsername, webOn, share, create, save, switchWeb };
}
