"use client";
// What the owner's dialogs of an encrypted track and of a playlist hold alike: the object's sharing
// record, read when the dialog opens; the settings of its one link as edited, and whether they
// differ from the stored ones; one action at a time with its error or result line; the copied mark;
// and resetting or deleting the link and removing a person, each asked first.
import { useCallback, useEffect, useRef, useState } from "react";
import { ask } from "@/lib/sharing/confirm";
import { pinProblem } from "@/lib/sharing/rules";

export interface SharingRecord<L, P> {
  share: L | null;
  people: P[];
}

// What every link's settings hold; each kind of object adds its own.
export interface PinSettings {
  allowDownload: boolean;
  pinRequired: boolean;
  pin: string;
}

export interface LinkSettingsOf<R extends SharingRecord<L, P>, L extends { url: string }, P extends { user_id: string }, S extends PinSettings> {
  // The object's id: the record is read again when it changes.
  id: string;
  read(): Promise<R>;
  readFailure(reason: unknown): string;
  actionFailure(reason: unknown): string;
  defaults: S;
  settingsOf(link: L): S;
  differ(link: L, settings: S): boolean;
  merge(settings: S, next: Partial<S>): S;
  regenerate(): Promise<unknown>;
  deleteLink(): Promise<unknown>;
  removePerson(person: P): Promise<unknown>;
  personName(person: P): string | null;
  text: {
    resetQuestion: string;
    resetDone: string;
    deleteQuestion: string;
    removeQuestion(who: string): string;
    thisPerson: string;
  };
}

export type LinkSettingsState = Pick<ReturnType<typeof useLinkSettings>, "link" | "changed" | "copied" | "running" | "copy" | "reset" | "remove">;

export function useLinkSettings<R extends SharingRecord<L, P>, L extends { url: string }, P extends { user_id: string }, S extends PinSettings>(
  of: LinkSettingsOf<R, L, P, S>,
) {
  const rules = useRef(of);
  rules.current = of;
  const [loaded, setLoaded] = useState<R | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [settings, setSettings] = useState<S>(of.defaults);
  const [running, setRunning] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  const reload = useCallback(async () => {
    const r = rules.current;
    try {
      const answer = await r.read();
      setLoaded(answer);
      setLoadError(null);
      setSettings(answer.share ? r.settingsOf(answer.share) : r.defaults);
    } catch (reason) {
      setLoadError(r.readFailure(reason));
    }
    // The rules are read through the ref; only another object means another record.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [of.id]);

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
      setError(rules.current.actionFailure(reason));
    } finally {
      setRunning(null);
    }
  };

  const checkPin = () => {
    const problem = pinProblem(settings.pinRequired, settings.pin);
    if (problem) throw new Error(problem);
  };

  const link = loaded?.share ?? null;
  const { text } = of;

  const reset = async () => {
    if (!(await ask(text.resetQuestion))) return;
    void run("reset", async () => {
      await rules.current.regenerate();
      await reload();
      return text.resetDone;
    });
  };

  const remove = async () => {
    if (!(await ask(text.deleteQuestion))) return;
    void run("delete", async () => {
      await rules.current.deleteLink();
      setLoaded((l) => (l ? { ...l, share: null } : l));
      setSettings(rules.current.defaults);
    });
  };

  const removePerson = async (person: P) => {
    if (!(await ask(text.removeQuestion(of.personName(person) ?? text.thisPerson)))) return;
    void run(`remove:${person.user_id}`, async () => {
      await rules.current.removePerson(person);
      setLoaded((l) => (l ? { ...l, people: l.people.filter((p) => p.user_id !== person.user_id) } : l));
    });
  };

  const copy = async () => {
    if (!link) return;
    await navigator.clipboard?.writeText(link.url).catch(() => {});
    setCopied(true);
    setTimeout(() => setCopied(false), 1_500);
  };

  return {
    loaded,
    loadError,
    reload,
    link,
    people: loaded?.people ?? [],
    settings,
    change: (next: Partial<S>) => setSettings((s) => rules.current.merge(s, next)),
    changed: link !== null && of.differ(link, settings),
    running,
    setRunning,
    error,
    result,
    run,
    checkPin,
    copied,
    copy,
    reset,
    remove,
    removePerson,
  };
}
