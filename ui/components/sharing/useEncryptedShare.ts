"use client";
import { useCallback, useEffect, useState } from "react";
import { disableWebPlayback, enableWebPlayback } from "@/lib/keys/grantSync";
import { useRouter } from "@/lib/router";
import { messageOf } from "@/lib/sharing/api";
import { ask } from "@/lib/sharing/confirm";
import { cleanUsername, pinProblem } from "@/lib/sharing/rules";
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

export type ExpiryChoice = Expiry | "keep";

export interface LinkSettings {
  allowDownload: boolean;
  pinRequired: boolean;
  pin: string;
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
  const [loaded, setLoaded] = useState<TrackPeople | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [settings, setSettings] = useState<LinkSettings>(defaultSettings);
  const [username, setUsername] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const [running, setRunning] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [webOn, setWebOn] = useState(Boolean(track.web_storage_path));

  const reload = useCallback(async () => {
    try {
      const answer = await getTrackLink(track.id);
      setLoaded(answer);
      setLoadError(null);
      setSettings(answer.share ? settingsOf(answer.share) : defaultSettings);
    } catch (reason) {
      setLoadError(messageOf(reason));
    }
  }, [track.id]);

  useEffect(() => {
    void reload();
  }, [reload]);

  // One action at a time; each starts with a clean error and result line.
  const run = async (name: string, action: () => Promise<string | null | void>) => {
    if (running) return;
    setError(null);
    setResult(null);
    setRunning(name);
    try {
      const done = await action();
      if (done) setResult(done);
    } catch (reason) {
      setError(messageOf(reason));
    } finally {
      setRunning(null);
    }
  };

  const link = loaded?.share ?? null;
  const changed = link !== null && settingsDiffer(link, settings);

  const change = (next: Partial<LinkSettings>) =>
    setSettings((s) => {
      const merged = { ...s, ...next };
      if (next.pinRequired === false) merged.pin = "";
      return merged;
    });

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

  const pinChecked = (then: () => Promise<string | null | void>) => async () => {
    const problem = pinProblem(settings.pinRequired, settings.pin);
    if (problem) throw new Error(problem);
    return then();
  };

  const create = () =>
    void run(
      "create",
      pinChecked(async () => {
        await createTrackLink(track.id, optionsOf(settings));
        await reload();
      }),
    );

  const save = () =>
    void run(
      "save",
      pinChecked(async () => {
        await updateTrackLink(track.id, optionsOf(settings));
        await reload();
        return text.saved;
      }),
    );

  const reset = async () => {
    if (!(await ask(text.resetQuestion))) return;
    void run("reset", async () => {
      await regenerateTrackLink(track.id);
      await reload();
      return text.resetDone;
    });
  };

  const remove = async () => {
    if (!(await ask(text.deleteQuestion))) return;
    void run("delete", async () => {
      await deleteTrackLink(track.id);
      setLoaded((l) => (l ? { ...l, share: null } : l));
      setSettings(defaultSettings);
    });
  };

  const removePerson = async (person: Person) => {
    if (!(await ask(text.removeQuestion(personName(person) ?? text.thisPerson)))) return;
    void run(`remove:${person.user_id}`, async () => {
      await removeTrackPerson(track.id, person.user_id);
      setLoaded((l) => (l ? { ...l, people: l.people.filter((p) => p.user_id !== person.user_id) } : l));
    });
  };

  const copy = async () => {
    if (!link) return;
    await navigator.clipboard?.writeText(link.url).catch(() => {});
    setCopied(true);
    setTimeout(() => setCopied(false), 1_500);
  };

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

  return {
    loaded,
    loadError,
    link,
    people: loaded?.people ?? [],
    settings,
    change,
    changed,
    username,
    setUsername,
    error,
    result,
    running,
    copied,
    webOn,
    share,
    create,
    save,
    reset,
    remove,
    removePerson,
    copy,
    switchWeb,
  };
}
