"use client";
import { useEffect, useRef, useState } from "react";
import { filterUserName, userNameRule } from "@/lib/auth/rules";
import { useRouter } from "@/lib/router";
import { isSiteError, site } from "@/lib/site";
import { Banner, buttonLook, Card, inputLook, Problem, quietLook } from "./Card";
import { daysLeft } from "./rules";
import { accountText as text } from "./text";
import { useBanner } from "./useBanner";

export const availabilityDelayMs = 350;

const shownError = (reason: unknown, fallback: string) => (isSiteError(reason) && reason.status !== 0 && reason.serverMessage) || fallback;

export function ProfileCard({ username, displayName, bio }: { username: string; displayName: string | null; bio: string | null }) {
  const router = useRouter();
  const [name, setName] = useState(displayName ?? "");
  const [about, setAbout] = useState(bio ?? "");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const saved = useBanner(2500);

  const save = async () => {
    setError(null);
    setSaving(true);
    try {
      await site.saveProfile({ username, display_name: name.trim() || null, bio: about.trim() || null });
      saved.show();
      router.refresh();
    } catch (reason) {
      setError(isSiteError(reason) && reason.status !== 0 ? (reason.serverMessage ?? reason.message) : text.network);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Card title={text.profileTitle}>
      <Problem text={error} />
      <Banner text={saved.shown && text.profileSaved} />
      <label className="mb-1 block text-xs text-white/60" htmlFor="settings-display-name">{text.displayName}</label>
      <input id="settings-display-name" className={inputLook} value={name} placeholder={username} onChange={(e) => setName(e.target.value.slice(0, 50))} />
      <label className="mb-1 mt-4 block text-xs text-white/60" htmlFor="settings-bio">{text.bio}</label>
      <textarea id="settings-bio" rows={3} className={inputLook} value={about} placeholder={text.bioPlaceholder} onChange={(e) => setAbout(e.target.value.slice(0, 200))} />
      <p className="mt-1 text-right text-xs text-white/55">{text.bioCount(about.length)}</p>
      <button type="button" className={`${buttonLook} mt-3`} disabled={saving} onClick={() => void save()}>
        {saving ? text.saving : text.saveProfile}
      </button>
    </Card>
  );
}

export type Availability = "idle" | "invalid" | "checking" | "available" | "taken";

// The availability of the candidate now in the field; answers for earlier candidates are dropped.
export function useAvailability(candidate: string, current: string | null): Availability {
  const [status, setStatus] = useState<Availability>("idle");
  const asked = useRef("");
  useEffect(() => {
    asked.current = candidate;
    if (candidate === "" || candidate === current) return setStatus("idle");
    if (!userNameRule.test(candidate)) return setStatus("invalid");
    setStatus("checking");
    const timer = setTimeout(() => {
      site.usernameAvailable(candidate).then(
        (answer) => asked.current === candidate && setStatus(answer.available === true ? "available" : "taken"),
        () => asked.current === candidate && setStatus("taken"),
      );
    }, availabilityDelayMs);
    return () => clearTimeout(timer);
  }, [candidate, current]);
  return status;
}

export function UsernameCard({ username, changedAt, open, onToggle }: { username: string | null; changedAt: string | null; open: boolean; onToggle(): void }) {
  const router = useRouter();
  const [candidate, setCandidate] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const updated = useBanner(2000);
  const status = useAvailability(candidate, username);
  const left = daysLeft(changedAt);

  const toggle = () => {
    setCandidate("");
    setError(null);
    onToggle();
  };
  const save = async () => {
    if (status !== "available" || left > 0) return;
    setSaving(true);
    setError(null);
    try {
      await site.saveProfile({ username: candidate });
      updated.show();
      setCandidate("");
      onToggle();
      router.refresh();
    } catch (reason) {
      setError(shownError(reason, text.network));
    } finally {
      setSaving(false);
    }
  };

  const header =
    username && left > 0 ? (
      <span className="text-xs text-white/50">{text.availableIn(left)}</span>
    ) : (
      <button type="button" className={quietLook} onClick={toggle}>
        {open ? text.cancel : username ? text.change : text.setUsername}
      </button>
    );

  return (
    <Card title={text.usernameTitle} action={header}>
      <p className="text-xs text-white/50">{username ? text.usernameHint : text.usernameHintNone}</p>
      <Banner text={updated.shown && text.usernameUpdated} />
      {open && left === 0 && (
        <form
          className="mt-4"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <Problem text={error} />
          <div className="relative flex items-center">
            <span className="pointer-events-none absolute left-3 text-sm text-white/55">@</span>
            <input
              aria-label={text.newUsername}
              autoFocus
              autoComplete="off"
              autoCorrect="off"
              autoCapitalize="none"
              spellCheck={false}
              className={`${inputLook} pl-7 pr-9`}
              placeholder={username ?? text.usernamePlaceholder}
              value={candidate}
              onChange={(e) => setCandidate(filterUserName(e.target.value))}
            />
            <span className="absolute right-3 text-sm">
              {status === "checking" && <span data-testid="name-checking" className="inline-block h-4 w-4 animate-spin rounded-full border-2 border-white/20 border-t-white/70" />}
              {status === "available" && <span className="text-green-400" aria-hidden="true">✓</span>}
              {status === "taken" && <span className="text-red-400" aria-hidden="true">✕</span>}
            </span>
          </div>
          {status === "taken" && <p className="mt-2 text-xs text-red-400">{text.taken}</p>}
          {status === "invalid" && <p className="mt-2 text-xs text-white/55">{text.invalid}</p>}
          {status === "available" && <p className="mt-2 text-xs text-green-400">{text.available(candidate)}</p>}
          <button type="submit" className={`${buttonLook} mt-3`} disabled={status !== "available" || saving}>
            {saving ? text.saving : text.saveUsername}
          </button>
        </form>
      )}
    </Card>
  );
}
