"use client";
import AuthHeader from "@/components/auth/AuthHeader";
import DigitBoxes from "@/components/auth/DigitBoxes";
import ErrorBox from "@/components/auth/ErrorBox";
import * as look from "@/components/auth/styles";
import { AppLink } from "@/lib/router";
import { text } from "./text";
import { useCheckEmail } from "./useCheckEmail";

export default function CheckEmailPage() {
  const page = useCheckEmail();
  return (
    <>
      <AuthHeader>
        <AppLink href="/sign-in" className="font-medium text-white hover:underline">
          {text.brandLink}
        </AppLink>
      </AuthHeader>
      <main className="mx-auto w-full max-w-sm px-6 pb-16 pt-10 text-center">
        <div className={look.card}>
          <svg viewBox="0 0 24 24" className="mx-auto h-10 w-10 text-white/70" fill="none" stroke="currentColor" strokeWidth={1.5} aria-hidden="true">
            <rect x="3" y="5" width="18" height="14" rx="2" />
            <path d="M3 7l9 6 9-6" />
          </svg>
          <h1 className={`${look.title} mt-4`}>{text.title}</h1>
          <p className={look.subtitle}>
            {text.sentTo} <span className="font-medium text-white">{page.email || text.yourEmail}</span>
          </p>
          <form
            noValidate
            className="mt-6"
            onSubmit={(e) => {
              e.preventDefault();
              void page.verify();
            }}
          >
            <DigitBoxes state={page.boxes} label={text.codeLabel} />
            <div className="mt-4">
              <ErrorBox message={page.error} />
            </div>
            {page.resent && <p className="mb-4 text-sm text-green-400">{text.resent}</p>}
            <button type="submit" disabled={!page.boxes.complete || page.verifying} className={look.primaryButton}>
              {page.verifying ? text.verifying : text.verify}
            </button>
          </form>
        </div>
        <p className="mt-6 text-sm text-white/50">
          {text.noMail}{" "}
          <button type="button" disabled={page.resending} onClick={() => void page.resend()} className="font-medium text-white hover:underline disabled:opacity-50">
            {page.resending ? text.sending : text.resend}
          </button>
        </p>
        <p className="mt-1 text-xs text-white/55">{text.spam}</p>
      </main>
    </>
  );
}
