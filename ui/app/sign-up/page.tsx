"use client";
import AccountIntro from "@/components/auth/AccountIntro";
import ErrorBox from "@/components/auth/ErrorBox";
import TextField from "@/components/auth/TextField";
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
    <AccountIntro
      aside={
        <>
          {text.headerLine}
          <AppLink href="/sign-in" className="font-medium text-white hover:underline">
            {text.signIn}
          </AppLink>
        </>
      }
      title={text.title}
      subtitle={text.subtitle}
      or={text.or}
      onAppleError={form.setFormError}
      footer={<p className="mt-6 text-center text-xs text-white/55">{text.terms}</p>}
    >
      <form noValidate onSubmit={(e) => void form.submit(e)}>
        <ErrorBox message={form.formError} />
        {fields.map((f) => (
          <TextField
            key={f.name}
            id={f.name}
            className="mb-4"
            label={f.label}
            value={form.values[f.name]}
            onValue={(value) => form.change(f.name, value)}
            problem={form.fieldErrors[f.name]}
            type={f.type}
            autoComplete={f.autoComplete}
            placeholder={f.placeholder}
          />
        ))}
        <button type="submit" disabled={form.busy} className={`${look.primaryButton} mt-2`}>
          {form.busy ? text.submitting : text.submit}
        </button>
      </form>
    </AccountIntro>
  );
}
