"use client";
import QRCode from "qrcode";
import { useEffect, useState } from "react";
import { getBackendClient } from "@/lib/backend";
import { site } from "@/lib/site";
import { Banner, buttonLook, Card, inputLook, Problem, quietLook } from "./Card";
import { longDate } from "./AccountCard";
import { digitsOnly, groupSecret, passwordRefusal } from "./rules";
import { accountText as text } from "./text";
import { useBanner } from "./useBanner";
import { ask, askText } from "@/components/ask";

export interface VerifiedFactor {
  id: string;
  status: string;
}

// Proves a current code of the factor, which raises the session to the second level.
async function proveCode(factorId: string, code: string): Promise<string | null> {
  const mfa = getBackendClient().auth.mfa;
  const challenge = await mfa.challenge({ factorId });
  if (challenge.error || !challenge.data) return text.noChallenge;
  const verified = await mfa.verify({ factorId, challengeId: challenge.data.id, code });
  return verified.error ? text.wrongCode : null;
}

// The user's verified TOTP factors, read once per visit.
export function useFactors() {
  const [factors, setFactors] = useState<VerifiedFactor[]>([]);
  const [loading, setLoading] = useState(true);
  useEffect(() => {
    let live = true;
    void getBackendClient()
      .auth.mfa.listFactors()
      .then(({ data }) => {
        if (!live) return;
        setFactors((data?.totp ?? []).filter((f) => f.status === "verified").map((f) => ({ id: f.id, status: f.status })));
        setLoading(false);
      });
    return () => {
      live = false;
    };
  }, []);
  return { factors, setFactors, loading };
}

function Field({ id, label, value, onChange, placeholder, numeric }: { id: string; label: string; value: string; onChange(v: string): void; placeholder: string; numeric?: boolean }) {
  return (
    <div className="mt-3">
      <label htmlFor={id} className="mb-1 block text-xs text-white/60">{label}</label>
      <input
        id={id}
        type={numeric ? "text" : "password"}
        inputMode={numeric ? "tel" : undefined}
        autoComplete={numeric ? "one-time-code" : "off"}
        className={inputLook}
        value={value}
        placeholder={placeholder}
        onChange={(e) => onChange(numeric ? digitsOnly(e.target.value) : e.target.value)}
      />
    </div>
  );
}

export function PasswordCard({ email, changedAt, factors, open, onToggle }: { email: string; changedAt: string | null; factors: VerifiedFactor[]; open: boolean; onToggle(): void }) {
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [again, setAgain] = useState("");
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [lastChange, setLastChange] = useState(changedAt);
  const updated = useBanner(2000);
  const factor = factors[0];

  const submit = async () => {
    setError(null);
    const refusal = passwordRefusal(next, again);
    if (refusal) return setError(refusal === "short" ? text.short : text.mismatch);
    if (factor && code.length !== 6) return setError(text.codeNeeded);
    setBusy(true);
    const auth = getBackendClient().auth;
    const signedIn = await auth.signInWithPassword({ email, password: current });
    if (signedIn.error) {
      setBusy(false);
      return setError(text.wrongCurrent);
    }
    // A fresh password sign-in stands at the first level; the change needs the second one back.
    if (factor) {
      const refused = await proveCode(factor.id, code);
      if (refused) {
        setBusy(false);
        return setError(refused);
      }
    }
    const changed = await auth.updateUser({ password: next });
    setBusy(false);
    if (changed.error) return setError(changed.error.message);
    setCurrent("");
    setNext("");
    setAgain("");
    setCode("");
    updated.show(onToggle);
    site.markPasswordChanged().then(
      (answer) => answer.password_changed_at && setLastChange(answer.password_changed_at),
      () => {},
    );
  };

  return (
    <Card
      title={text.passwordTitle}
      action={
        <button type="button" className={quietLook} onClick={onToggle}>
          {open ? text.cancel : text.change}
        </button>
      }
    >
      <p className="text-xs text-white/50">{text.lastChanged(lastChange ? longDate(lastChange) : text.never)}</p>
      {open && (
        <form
          className="mt-4"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          <Problem text={error} />
          <Banner text={updated.shown && text.passwordUpdated} />
          <Field id="pw-current" label={text.current} placeholder={text.current} value={current} onChange={setCurrent} />
          <Field id="pw-next" label={text.next} placeholder={text.nextPlaceholder} value={next} onChange={setNext} />
          <Field id="pw-again" label={text.confirm} placeholder={text.confirmPlaceholder} value={again} onChange={setAgain} />
          {factor && <Field id="pw-code" label={text.factorCode} placeholder="000000" value={code} onChange={setCode} numeric />}
          <button type="submit" className={`${buttonLook} mt-4`} disabled={busy}>
            {busy ? text.updating : text.update}
          </button>
        </form>
      )}
    </Card>
  );
}

interface Enrolment {
  factorId: string;
  image: string;
  secret: string;
  grouped: string;
}

// The QR image of an enrolment: drawn here from the URI, or the backend's own image.
async function qrImage(uri: string | undefined, fallback: string): Promise<string> {
  try {
    return await QRCode.toDataURL(uri || fallback, { width: 320, margin: 2, color: { dark: "#000000", light: "#ffffff" } });
  } catch {
    return fallback;
  }
}

export function TwoFactorCard({ factors, setFactors, loading }: ReturnType<typeof useFactors>) {
  const [enrolment, setEnrolment] = useState<Enrolment | null>(null);
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [removing, setRemoving] = useState(false);
  const enabled = factors.length > 0;

  const enable = async () => {
    setError(null);
    setBusy(true);
    const { data, error: failed } = await getBackendClient().auth.mfa.enroll({ factorType: "totp", issuer: "Velmor", friendlyName: "Authenticator" });
    if (failed || !data) {
      setBusy(false);
      return setError(failed?.message || text.enrollFailed);
    }
    const image = await qrImage(data.totp.uri, data.totp.qr_code);
    setBusy(false);
    setEnrolment({ factorId: data.id, image, secret: data.totp.secret, grouped: groupSecret(data.totp.secret) });
    setCode("");
  };

  const confirm = async () => {
    if (!enrolment || code.length !== 6) return;
    setError(null);
    setBusy(true);
    const refused = await proveCode(enrolment.factorId, code);
    setBusy(false);
    if (refused) return setError(refused);
    setFactors([{ id: enrolment.factorId, status: "verified" }]);
    setEnrolment(null);
    setCode("");
  };

  // Removal needs the second level, so a current code comes first; each removal's answer counts.
  const disable = async () => {
    if (code.length !== 6) return;
    setError(null);
    setBusy(true);
    const refused = await proveCode(factors[0]!.id, code);
    if (refused) {
      setBusy(false);
      return setError(refused);
    }
    let left = factors;
    for (const factor of factors) {
      const { error: failed } = await getBackendClient().auth.mfa.unenroll({ factorId: factor.id });
      if (failed) {
        setFactors(left);
        setBusy(false);
        return setError(failed.message);
      }
      left = left.filter((f) => f.id !== factor.id);
    }
    setFactors([]);
    setRemoving(false);
    setCode("");
    setBusy(false);
  };

  const codeField = (label: string, onSubmit: () => void, submitText: string, onCancel: () => void) => (
    <form
      className="mt-4"
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      <label htmlFor="totp-code" className="mb-1 block text-xs text-white/60">{label}</label>
      <input
        id="totp-code"
        autoFocus
        inputMode="tel"
        maxLength={6}
        autoComplete="one-time-code"
        className={`${inputLook} w-40 font-mono tracking-widest`}
        placeholder="000000"
        value={code}
        onChange={(e) => setCode(digitsOnly(e.target.value))}
      />
      <div className="mt-3 flex gap-2">
        <button type="submit" className={buttonLook} disabled={busy || code.length !== 6}>
          {busy ? text.verifying : submitText}
        </button>
        <button type="button" className={quietLook} onClick={onCancel}>
          {text.cancel}
        </button>
      </div>
    </form>
  );

  let body;
  if (loading) body = <p className="text-sm text-white/50">{text.loading}</p>;
  else if (enabled && removing) body = codeField(text.disableCode, () => void disable(), text.disableConfirm, () => setRemoving(false));
  else if (enabled)
    body = (
      <button
        type="button"
        className={quietLook}
        disabled={busy}
        onClick={async () => {
          if (!(await ask(text.disableAsk, { danger: true, confirmLabel: askText.turnOff }))) return;
          setCode("");
          setError(null);
          setRemoving(true);
        }}
      >
        {busy ? text.working : text.disable}
      </button>
    );
  else if (enrolment)
    body = (
      <div>
        <img src={enrolment.image} alt={text.qrAlt} width={240} height={240} style={{ imageRendering: "pixelated" }} className="rounded-lg bg-white" />
        <p className="mt-3 text-sm text-white/70">{text.scan}</p>
        <p className="mt-2 text-xs text-white/50">{text.manual}</p>
        <code className="selectable mt-1 block select-all rounded-lg bg-black/30 px-3 py-2 font-mono text-sm text-white">{enrolment.grouped}</code>
        {codeField(text.codeLabel, () => void confirm(), text.confirmCode, () => setEnrolment(null))}
      </div>
    );
  else
    body = (
      <button type="button" className={buttonLook} disabled={busy} onClick={() => void enable()}>
        {busy ? text.loading : text.enable}
      </button>
    );

  return (
    <Card
      title={text.twoFactorTitle}
      action={!loading && <span className={`rounded-full px-2 py-0.5 text-xs ${enabled ? "bg-green-500/20 text-green-300" : "bg-white/10 text-white/60"}`}>{enabled ? text.enabled : text.disabled}</span>}
    >
      <p className="mb-3 text-xs text-white/50">{text.twoFactorHint}</p>
      <Problem text={error} />
      {body}
    </Card>
  );
}
