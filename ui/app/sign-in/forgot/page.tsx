"use client";
import AuthHeader from "@/components/auth/AuthHeader";
import DigitBoxes from "@/components/auth/DigitBoxes";
import ErrorBox from "@/components/auth/ErrorBox";
import TextField from "@/components/auth/TextField";
import * as look from "@/components/auth/styles";
import { AppLink } from "@/lib/router";
import { text } from "./text";
import { useForgotPassword } from "./useForgotPassword";

const passwordFields = (page: ReturnType<typeof useForgotPassword>) => [
  { id: "new-password", label: text.newPasswordLabel, placeholder: text.newPasswordPlaceholder, value: page.newPassword, onValue: page.setNewPassword },
  { id: "confirm-password", label: text.confirmLabel, placeholder: text.confirmPlaceholder, value: page.confirmPassword, onValue: page.setConfirmPassword },
];

export default function ForgotPasswordPage() {
  const page = useForgotPassword();
  return (
    <>
      <AuthHeader>
        <AppLink href="/sign-in" className="font-medium text-white hover:underline">
          {text.signIn}
        </AppLink>
      </AuthHeader>
      <main className="mx-auto w-full max-w-sm px-6 pb-16 pt-10">
        <button
          type="button"
          aria-label={page.step === "email" ? text.cancel : text.goBack}
          disabled={page.busy}
          onClick={page.back}
          className="mb-6 flex h-9 w-9 items-center justify-center rounded-full border border-white/10 text-white/70 hover:bg-white/10 disabled:opacity-50"
        >
          <svg viewBox="0 0 24 24" className="h-4 w-4" fill="none" stroke="currentColor" strokeWidth={2} aria-hidden="true">
            <path d="M15 18l-6-6 6-6" />
          </svg>
        </button>

        {page.step === "email" && (
          <form noValidate className={look.card} onSubmit={(e) => void page.submitEmail(e)}>
            <h1 className={look.title}>{text.emailTitle}</h1>
            <p className={look.subtitle}>{text.emailSubtitle}</p>
            <div className="mt-6">
              <ErrorBox message={page.error} />
            </div>
            <TextField
              id="email"
              label={text.emailLabel}
              value={page.email}
              onValue={page.setEmail}
              type="email"
              autoCapitalize="none"
              autoCorrect="off"
              placeholder={text.emailPlaceholder}
            />
            <button type="submit" disabled={page.busy || !page.address} className={`${look.primaryButton} mt-6`}>
              {page.busy ? text.sending : text.sendCode}
            </button>
          </form>
        )}

        {page.step === "code" && (
          <>
            <form noValidate className={`${look.card} text-center`} onSubmit={(e) => void page.submitCode(e)}>
              <h1 className={look.title}>{text.codeTitle}</h1>
              <p className={look.subtitle}>{text.codeSubtitle(page.email)}</p>
              <div className="mt-6">
                <DigitBoxes state={page.boxes} label={text.codeLabel} />
              </div>
              <div className="mt-4">
                <ErrorBox message={page.error} />
              </div>
              <button type="submit" disabled={!page.boxes.complete || page.busy} className={look.primaryButton}>
                {page.busy ? text.verifying : text.verifyCode}
              </button>
            </form>
            <p className="mt-6 text-center text-sm text-white/50">
              {text.noMail}{" "}
              <button
                type="button"
                disabled={page.cooldown > 0 || page.busy}
                onClick={() => void page.resend()}
                className="font-medium text-white hover:underline disabled:opacity-50"
              >
                {page.cooldown > 0 ? text.resendIn(page.cooldown) : text.resend}
              </button>
            </p>
            <p className="mt-1 text-center text-xs text-white/55">{text.spam}</p>
          </>
        )}

        {page.step === "password" && (
          <form noValidate className={look.card} onSubmit={(e) => void page.submitPassword(e)}>
            <h1 className={look.title}>{text.passwordTitle}</h1>
            <p className={look.subtitle}>{text.passwordSubtitle}</p>
            <div className="mt-6">
              <ErrorBox message={page.error} />
            </div>
            {passwordFields(page).map((f) => (
              <TextField key={f.id} className="mb-4" type="password" autoComplete="new-password" {...f} />
            ))}
            <button
              type="submit"
              disabled={page.busy || !page.newPassword || !page.confirmPassword}
              className={`${look.primaryButton} mt-2`}
            >
              {page.busy ? text.saving : text.savePassword}
            </button>
          </form>
        )}
      </main>
    </>
  );
}
