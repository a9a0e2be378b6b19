"use client";
import { useEffect, useState, type FormEvent } from "react";
import { useAction } from "@/lib/action";
import type { Factor } from "@/lib/auth/rules";
import { credentialToJson, toRequestOptions, type RequestOptionsJSON } from "@/lib/auth/webauthn";
import { getBackendClient } from "@/lib/backend";
import { useRouter } from "@/lib/router";
import { passkeyRpId } from "@/lib/settings";
import { text } from "./text";

export type MfaMode = "detecting" | "webauthn" | "totp";

const failureText = (reason: unknown) => {
  if ((reason as { name?: string })?.name === "NotAllowedError") return text.cancelledByUser;
  return (reason as { message?: string })?.message || text.keyFailed;
};

// One passkey sign-in: challenge, the platform's prompt, verify.
export async function verifyPasskey(factorId: string, credentials: Pick<CredentialsContainer, "get"> = navigator.credentials) {
  const mfa = getBackendClient().auth.mfa;
  const challenge = await mfa.challenge({ factorId, webauthn: { rpId: passkeyRpId } });
  if (challenge.error || !challenge.data) throw challenge.error ?? new Error(text.challengeFailed);
  const data = challenge.data as { id: string; webauthn?: { credential_options?: { publicKey?: RequestOptionsJSON } } };
  const options = data.webauthn?.credential_options?.publicKey;
  if (!options) throw new Error(text.noOptions);
  const credential = await credentials.get({ publicKey: toRequestOptions(options) });
  if (!credential) throw new Error(text.cancelled);
  const verified = await mfa.verify({
    factorId,
    challengeId: data.id,
    webauthn: {
      rpId: passkeyRpId,
      type: "request",
      credential_response: credentialToJson(credential as never) as never,
    },
  } as never);
  if (verified.error) throw verified.error;
}

export function useMfa() {
  const router = useRouter();
  const [mode, setMode] = useState<MfaMode>("detecting");
  const [totpFactorId, setTotp] = useState<string | null>(null);
  const [webauthnFactorId, setWebauthn] = useState<string | null>(null);
  const [code, setCodeText] = useState("");
  // One action per mode: leaving the key's prompt for a code must not wait for the prompt.
  const keyAction = useAction();
  const codeAction = useAction();
  const current = mode === "totp" ? codeAction : keyAction;

  useEffect(() => {
    void getBackendClient()
      .auth.getUser()
      .then(({ data, error: failure }) => {
        const user = data.user;
        if (!user) {
          // Without a session there is no user to ask for a factor; any other failure waits here.
          if (!failure || failure.name === "AuthSessionMissingError") router.replace("/sign-in");
          return;
        }
        const verified = ((user.factors ?? []) as Factor[]).filter((f) => f.status === "verified");
        const key = verified.find((f) => f.factor_type === "webauthn")?.id ?? null;
        const totp = verified.find((f) => f.factor_type === "totp")?.id ?? null;
        setWebauthn(key);
        setTotp(totp);
        if (key) setMode("webauthn");
        else if (totp) setMode("totp");
        else router.replace("/dashboard");
      });
  }, [router]);

  const done = () => {
    router.push("/dashboard");
    router.refresh();
  };

  const authenticate = async () => {
    if (!webauthnFactorId) return;
    await keyAction.run(async () => {
      try {
        await verifyPasskey(webauthnFactorId);
      } catch (reason) {
        throw new Error(failureText(reason));
      }
      done();
    });
  };

  const submitCode = async (e: FormEvent) => {
    e.preventDefault();
    if (!totpFactorId || code.length !== 6) return;
    await codeAction.run(async () => {
      const mfa = getBackendClient().auth.mfa;
      const challenge = await mfa.challenge({ factorId: totpFactorId });
      if (challenge.error || !challenge.data) throw new Error(text.couldNotStart);
      const { error: failure } = await mfa.verify({ factorId: totpFactorId, challengeId: challenge.data.id, code });
      if (failure) {
        setCodeText("");
        // 429: the factor has taken its wrong codes for now; another code would be refused too.
        throw new Error(failure.status === 429 ? text.tooManyAttempts : text.wrongCode);
      }
      done();
    });
  };

  const switchTo = (next: "webauthn" | "totp") => {
    setMode(next);
    keyAction.setError(null);
    codeAction.setError(null);
    if (next === "webauthn") setCodeText("");
  };

  return {
    mode,
    canUseCode: totpFactorId !== null,
    canUseKey: webauthnFactorId !== null,
    code,
    setCode: (typed: string) => setCodeText(typed.replace(/\D/g, "").slice(0, 6)),
    error: current.error,
    busy: current.busy,
    authenticate,
    submitCode,
    switchTo,
  };
}
