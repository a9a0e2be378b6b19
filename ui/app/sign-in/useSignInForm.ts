"use client";
import { useEffect, useState, type FormEvent } from "react";
import { useAction } from "@/lib/action";
import { hasSecondFactor } from "@/lib/auth/secondFactor";
import { getBackendClient } from "@/lib/backend";
import { useRouter } from "@/lib/router";
import { text } from "./text";

// The error a sign-in page arrives with from a link or from the Apple callback.
export function arrivalError(query: string): string | null {
  const params = new URLSearchParams(query);
  const error = params.get("error");
  if (error === "verification_failed") return text.verificationExpired;
  if (error !== "oauth_failed") return null;
  const description = (params.get("error_description") ?? "").toLowerCase();
  return ["already", "exists", "linked", "registered"].some((w) => description.includes(w))
    ? text.existingAccount
    : text.appleFailed;
}

// The backend answers 429 while an account or this computer has used up its sign-in attempts.
export function passwordSignInError(message: string, status?: number): string {
  if (status === 429) return text.tooManyAttempts;
  const m = message.toLowerCase();
  if (m.includes("invalid login credentials") || m.includes("invalid credentials")) return text.wrongPassword;
  if (m.includes("email not confirmed")) return text.unconfirmed;
  if (m.includes("user not found")) return text.noAccount;
  return text.failed;
}

// What a typed identifier names: an address, or a user name written with or without its "@".
export function identifierKind(typed: string): { email: string } | { username: string } {
  const id = typed.trim();
  if (id.startsWith("@")) return { username: id.slice(1).trim() };
  return id.includes("@") ? { email: id } : { username: id };
}

type Lookup = { email: string } | { error: string };

async function lookUpEmail(name: string): Promise<Lookup> {
  let response: Response;
  try {
    response = await fetch("/api/username/lookup", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ username: name }),
    });
  } catch {
    return { error: text.lookupUnreachable };
  }
  const body = (await response.json().catch(() => ({}))) as { email?: unknown; error?: unknown };
  if (!response.ok) return { error: typeof body.error === "string" ? body.error : text.noSuchUser };
  return typeof body.email === "string" ? { email: body.email } : { error: text.failed };
}

export function useSignInForm() {
  const router = useRouter();
  const [identifier, setIdentifier] = useState("");
  const [password, setPassword] = useState("");
  const { busy, error, setError, run } = useAction();
  const [checking, setChecking] = useState(true);

  useEffect(() => {
    void getBackendClient()
      .auth.getSession()
      .then(({ data }) => (data.session ? router.replace("/tracks") : setChecking(false)));
    setError(arrivalError(window.location.search));
  }, [router, setError]);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    await run(async () => {
      const kind = identifierKind(identifier);
      let email: string;
      if ("email" in kind) email = kind.email;
      else {
        const found = await lookUpEmail(kind.username);
        if ("error" in found) throw new Error(found.error);
        email = found.email;
      }
      const { error: failure } = await getBackendClient().auth.signInWithPassword({ email, password });
      if (failure) throw new Error(passwordSignInError(failure.message, failure.status));
      if (await hasSecondFactor()) {
        router.push("/sign-in/mfa");
        return;
      }
      router.push("/dashboard");
      router.refresh();
    });
  };

  return { identifier, setIdentifier, password, setPassword, error, setError, busy, checking, submit };
}
