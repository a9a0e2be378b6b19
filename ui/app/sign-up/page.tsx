"use client";
import AppleSignInButton from "@/components/auth/AppleSignInButton";
import AuthHeader from "@/components/auth/AuthHeader";
import Divider from "@/components/auth/Divider";
import ErrorBox from "@/components/auth/ErrorBox";
import * as look from "@/components/auth/styles";
import { AppLink } from "@/lib/router";
import { text } from "./text";
import { useSignUp } from "./useSignUp";

const fields = [
  { name: "email", type: "email", label: text.emailLabel, placeholder: text.emailPlaceholder, autoComplete: "email" },
  { name: "password", type: "password", label: text.passwordLabel, placeholder: text.passwordPlaceholder, autoComplete: "new-password" },
  { name: "confirmPassword", type: "password", label: text.confirmLabel, placeholder: text.confirmPlaceholder, autoComplete: "new-password" },
] as const;

export default function SignUpPage() {
  const form = useSignUp();
  return (
    <>
      <AuthHeader>
        {text.headerLine}
        <AppLink href="/sign-in" className="font-medium text-white hover:underline">
          {text.signIn}
        </AppLink>
      </AuthHeader>
      <main className="mx-auto w-full max-w-sm px-6 pb-16 pt-10">
        <h1 className={look.title}>{text.title}</h1>
        <p className={look.subtitle}>{text.subtitle}</p>
        <div className={`${look.card} mt-8`}>
          <AppleSignInButton onError={(message) => form.setFormError(message || null)} />
          <Divider label={text.or} />
          <form noValidate onSubmit={(e) => void form.submit(e)}>
            <ErrorBox message={form.formError} />
            {fields.map((f) => {
              const problem = form.fieldErrors[f.name];
              return (
                <div key={f.name} className="mb-4">
                  <label htmlFor={f.name} className={look.label}>
                    {f.label}
                  </label>
                  <input
                    id={f.name}
                    type={f.type}
                    autoComplete={f.autoComplete}
                    placeholder={f.placeholder}
                    value={form.values[f.name]}
                    onChange={(e) => form.change(f.name, e.target.value)}
                    aria-invalid={problem ? true : undefined}
                    className={`${look.field} ${look.fieldBorder(Boolean(problem))}`}
                  />
                  {problem && <p className="mt-1 text-xs text-red-400">{problem}</p>}
                </div>
              );
            })}
            <button type="submit" disabled={form.busy} className={`${look.primaryButton} mt-2`}>
              {form.busy ? text.submitting : text.submit}
            </button>
          </form>
        </div>
        <p className="mt-6 text-center text-xs text-white/40">{text.terms}</p>
      </main>
    </>
  );
}
