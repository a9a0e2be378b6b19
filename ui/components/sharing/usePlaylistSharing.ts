"use client";
import { useCallback, useEffect, useState } from "react";
import { failureText } from "@/lib/sharing/api";
import { ask } from "@/lib/sharing/confirm";
import { cleanUsername, pinProblem } from "@/lib/sharing/rules";
import { isSiteError, site, type PlaylistSharing } from "@/lib/site";
import { playlistText as text } from "./text";

export interface PlaylistSettings {
  allowDownload: boolean;
  pinRequired: boolean;
  pin: string;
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

export function usePlaylistSharing(playlistId: string) {
  const [loaded, setLoaded] = useState<PlaylistSharing | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [settings, setSettings] = useState<PlaylistSettings>(playlistDefaults);
  const [running, setRunning] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const [username, setUsername] = useState("");
  const [shareError, setShareError] = useState<string | null>(null);
  const [shareResult, setShareResult] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  const reload = useCallback(async () => {
    try {
      const answer = await site.getPlaylistSharing(playlistId);
      setLoaded({ share: answer.share ?? null, people: answer.people ?? [] });
      setSettings(answer.share ? settingsOf(answer.share) : playlistDefaults);
      setLoadError(null);
    } catch (reason) {
      setLoadError(failureText(reason, text.couldNotLoad, text.couldNotLoadOffline));
    }
  }, [playlistId]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const run = async (name: string, action: () => Promise<string | void>) => {
    if (running) return;
    setError(null);
    setResult(null);
    setRunning(name);
    try {
      const done = await action();
      if (done) setResult(done);
    } catch (reason) {
      setError(reason instanceof Error && !isSiteError(reason) ? reason.message : wentWrong(reason));
    } finally {
      setRunning(null);
    }
  };

  const checkPin = () => {
    const problem = pinProblem(settings.pinRequired, settings.pin);
    if (problem) throw new Error(problem);
  };
  const body = () => ({ allow_download: settings.allowDownload, is_public: settings.isPublic, pin: settings.pinRequired ? settings.pin : null });

  const generate = () =>
    void run("generate", async () => {
      checkPin();
      try {
        await site.createPlaylistShare({ playlist_id: playlistId, ...body() });
      } catch (reason) {
        if (!isSiteError(reason, 409)) throw reason;
      }
      await reload();
    });

  const save = () =>
    void run("save", async () => {
      checkPin();
      await site.updatePlaylistLink(playlistId, body());
      await reload();
      return text.saved;
    });

  const reset = async () => {
    if (!(await ask(text.resetQuestion))) return;
    void run("reset", async () => {
      await site.regeneratePlaylistLink(playlistId);
      await reload();
      return text.resetDone;
    });
  };

  const remove = async () => {
    if (!(await ask(text.deleteQuestion))) return;
    void run("delete", async () => {
      await site.deletePlaylistLink(playlistId);
      setLoaded((l) => (l ? { ...l, share: null } : l));
      setSettings(playlistDefaults);
    });
  };

  const removePerson = async (person: Person) => {
    if (!(await ask(text.removeQuestion(playlistPersonName(person) ?? text.thisPerson)))) return;
    void run(`remove:${person.user_id}`, async () => {
      await site.removePlaylistPerson(playlistId, person.user_id);
      setLoaded((l) => (l ? { ...l, people: l.people.filter((p) => p.user_id !== person.user_id) } : l));
    });
  };

  const share = async () => {
    const name = cleanUsername(username);
    if (!name) return;
    setShareError(null);
    setShareResult(null);
    setRunning("share");
    try {
      await site.addPlaylistCollaborator(playlistId, name);
      setShareResult(text.sharedWith(name));
      setUsername("");
      await reload();
    } catch (reason) {
      setShareError(failureText(reason, text.couldNotShare, text.couldNotShareOffline));
    } finally {
      setRunning(null);
    }
  };

  const copy = async () => {
    if (!loaded?.share) return;
    await navigator.clipboard?.writeText(loaded.share.url).catch(() => {});
    setCopied(true);
    setTimeout(() => setCopied(false), 1_500);
  };

  const link = loaded?.share ?? null;
  return {
    loaded,
    loadError,
    link,
    people: loaded?.people ?? [],
    settings,
    change: (next: Partial<PlaylistSettings>) => setSettings((s) => changeSettings(s, next)),
    changed: link !== null && playlistSettingsDiffer(link, settings),
    running,
    error,
    result,
    generate,
    save,
    reset,
    remove,
    removePerson,
    username,
    setUsername,
    share,
    shareError,
    shareResult,
    copied,
    copy,
  };
}
