"use client";
import AuthHeader from "@/components/auth/AuthHeader";
import ErrorBox from "@/components/auth/ErrorBox";
import * as look from "@/components/auth/styles";
import { AppLink } from "@/lib/router";
import { text } from "./text";
import { useMfa } from "./useMfa";

export default function MfaPage() {
  const page = useMfa();
  return (
    <>
      <AuthHeader />
      <main className="mx-auto w-full max-w-sm px-6 pb-16 pt-10 text-center">
        {page.mode === "detecting" && <p className="text-sm text-white/50">{text.loading}</p>}
        {page.mode === "webauthn" && (
          <div className={look.card}>
            <h1 className={look.title}>{text.keyTitle}</h1>
            <p className={look.subtitle}>{text.keySubtitle}</p>
            <div className="mt-6">
              <ErrorBox message={page.error} />
            </div>
            <div className="my-6 flex justify-center">
              {page.busy ? (
                <span className="h-10 w-10 animate-spin rounded-full border-2 border-white/20 border-t-white/80" />
              ) : (
                <svg viewBox="0 0 24 24" className="h-10 w-10 text-white/70" fill="none" stroke="currentColor" strokeWidth={1.5} aria-hidden="true">
                  <circle cx="8" cy="15" r="4" />
                  <path d="M10.8 12.2L20 3M16 7l3 3M14 9l2 2" />
                </svg>
              )}
            </div>
            <p className="mb-6 text-sm text-white/60">{page.busy ? text.waiting : text.touch}</p>
            <button type="button" disabled={page.busy} onClick={() => void page.authenticate()} className={look.primaryButton}>
              {page.busy ? text.authenticating : text.authenticate}
            </button>
            {page.canUseCode && (
              <button type="button" onClick={() => page.switchTo("totp")} className={`${look.quietButton} mt-4`}>
                {text.useCode}
              </button>
            )}
          </div>
        )}
        {page.mode === "totp" && (
          <form noValidate className={look.card} onSubmit={(e) => void page.submitCode(e)}>
            <h1 className={look.title}>{text.codeTitle}</h1>
            <p className={look.subtitle}>{text.codeSubtitle}</p>
            <div className="mt-6">
              <ErrorBox message={page.error} />
            </div>
            <label htmlFor="totp" className={`${look.label} text-left`}>
              {text.codeLabel}
            </label>
            <input
              id="totp"
              autoFocus
              inputMode="numeric"
              autoComplete="one-time-code"
              placeholder={text.codePlaceholder}
              value={page.code}
              onChange={(e) => page.setCode(e.target.value)}
              className={`${look.field} ${look.fieldBorder(false)} text-center text-lg tracking-[0.5em]`}
            />
            <button type="submit" disabled={page.code.length !== 6 || page.busy} className={`${look.primaryButton} mt-6`}>
              {page.busy ? text.verifying : text.verify}
            </button>
            {page.canUseKey && (
              <button type="button" onClick={() => page.switchTo("webauthn")} className={`${look.quietButton} mt-4`}>
                {text.useKey}
              </button>
            )}
            <div className="mt-4">
              <AppLink href="/sign-in" className="text-xs text-white/50 hover:text-white">
                {text.back}
              </AppLink>
            </div>
          </form>
        )}
      </main>
    </>
  );
}
