"use client";
import AccountIntro from "@/components/auth/AccountIntro";
import ErrorBox from "@/components/auth/ErrorBox";
import TextField from "@/components/auth/TextField";
import * as look from "@/components/auth/styles";
import { pageEvents, raise } from "@/lib/events";
import { AppLink } from "@/lib/router";
import { text } from "./text";
import { useSignInForm } from "./useSignInForm";

export default function SignInForm() {
  const form = useSignInForm();
  if (form.checking) return null;
  return (
    <AccountIntro
      aside={
        <>
          {text.headerLine}
          <AppLink href="/sign-up" className="font-medium text-white hover:underline">
            {text.createAccount}
          </AppLink>
        </>
      }
      title={text.title}
      subtitle={text.subtitle}
      or={text.or}
      onAppleError={form.setError}
      footer={
        <div className="mt-6 text-center">
          <button type="button" onClick={() => raise(pageEvents.showQrSignIn)} className={look.quietButton}>
            {text.useQr}
          </button>
        </div>
      }
    >
      <form noValidate onSubmit={(e) => void form.submit(e)}>
        <ErrorBox message={form.error} />
        <TextField
          id="identifier"
          label={text.identifierLabel}
          value={form.identifier}
          onValue={form.setIdentifier}
          type="text"
          autoComplete="email"
          autoCapitalize="none"
          autoCorrect="off"
          spellCheck={false}
          placeholder={text.identifierPlaceholder}
        />
        <TextField
          id="password"
          className="mt-4"
          label={text.passwordLabel}
          value={form.password}
          onValue={form.setPassword}
          type="password"
          autoComplete="current-password"
          placeholder={text.passwordPlaceholder}
          aside={
            <AppLink href="/sign-in/forgot" className="text-xs text-white/50 hover:text-white">
              {text.forgot}
            </AppLink>
          }
        />
        <button type="submit" disabled={form.busy} className={`${look.primaryButton} mt-6`}>
          {form.busy ? text.submitting : text.submit}
        </button>
      </form>
    </AccountIntro>
  );
}
