"use client";
import AppleSignInButton from "@/components/auth/AppleSignInButton";
import AuthHeader from "@/components/auth/AuthHeader";
import Divider from "@/components/auth/Divider";
import ErrorBox from "@/components/auth/ErrorBox";
import * as look from "@/components/auth/styles";
import { pageEvents, raise } from "@/lib/events";
import { AppLink } from "@/lib/router";
import { text } from "./text";
import { useSignInForm } from "./useSignInForm";

export default function SignInForm() {
  const form = useSignInForm();
  if (form.checking) return null;
  return (
    <>
      <AuthHeader>
        {text.headerLine}
        <AppLink href="/sign-up" className="font-medium text-white hover:underline">
          {text.createAccount}
        </AppLink>
      </AuthHeader>
      <main className="mx-auto w-full max-w-sm px-6 pb-16 pt-10">
        <h1 className={look.title}>{text.title}</h1>
        <p className={look.subtitle}>{text.subtitle}</p>
        <div className={`${look.card} mt-8`}>
          <AppleSignInButton onError={(message) => form.setError(message || null)} />
          <Divider label={text.or} />
          <form noValidate onSubmit={(e) => void form.submit(e)}>
            <ErrorBox message={form.error} />
            <label htmlFor="identifier" className={look.label}>
              {text.identifierLabel}
            </label>
            <input
              id="identifier"
              type="text"
              autoComplete="email"
              autoCapitalize="none"
              autoCorrect="off"
              spellCheck={false}
              placeholder={text.identifierPlaceholder}
              value={form.identifier}
              onChange={(e) => form.setIdentifier(e.target.value)}
              className={`${look.field} ${look.fieldBorder(false)}`}
            />
            <div className="mb-1.5 mt-4 flex items-center justify-between">
              <label htmlFor="password" className="block text-xs font-medium text-white/70">
                {text.passwordLabel}
              </label>
              <AppLink href="/sign-in/forgot" className="text-xs text-white/50 hover:text-white">
                {text.forgot}
              </AppLink>
            </div>
            <input
              id="password"
              type="password"
              autoComplete="current-password"
              placeholder={text.passwordPlaceholder}
              value={form.password}
              onChange={(e) => form.setPassword(e.target.value)}
              className={`${look.field} ${look.fieldBorder(false)}`}
            />
            <button type="submit" disabled={form.busy} className={`${look.primaryButton} mt-6`}>
              {form.busy ? text.submitting : text.submit}
            </button>
          </form>
        </div>
        <div className="mt-6 text-center">
          <button type="button" onClick={() => raise(pageEvents.showQrSignIn)} className={look.quietButton}>
            {text.useQr}
          </button>
        </div>
      </main>
    </>
  );
}
