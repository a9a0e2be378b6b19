"use client";
import { useState, type FormEvent } from "react";
import { useAction } from "@/lib/action";
import { isEmail, passwordProblem } from "@/lib/auth/rules";
import { getBackendClient } from "@/lib/backend";
import { route, useRouter } from "@/lib/router";
import { text } from "./text";

type Field = "email" | "password" | "confirmPassword";
export type FieldErrors = Partial<Record<Field, string>>;

export function checkSignUp(email: string, password: string, confirmPassword: string): FieldErrors {
  const errors: FieldErrors = {};
  if (!isEmail(email)) errors.email = text.badEmail;
  const problem = passwordProblem(password);
  if (problem) errors.password = text.password[problem];
  else if (confirmPassword !== password) errors.confirmPassword = text.mismatch;
  return errors;
}

export function signUpError(message: string): string {
  const m = message.toLowerCase();
  if (m.includes("already registered") || m.includes("already been registered")) return text.exists;
  if (m.includes("password")) return message.charAt(0).toUpperCase() + message.slice(1);
  return text.failed;
}

export function useSignUp() {
  const router = useRouter();
  const [values, setValues] = useState<Record<Field, string>>({ email: "", password: "", confirmPassword: "" });
  const [fieldErrors, setFieldErrors] = useState<FieldErrors>({});
  const { busy, error: formError, setError: setFormError, run } = useAction();

  const change = (field: Field, value: string) => {
    setValues((v) => ({ ...v, [field]: value }));
    setFieldErrors((e) => ({ ...e, [field]: undefined }));
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setFormError(null);
    const errors = checkSignUp(values.email, values.password, values.confirmPassword);
    setFieldErrors(errors);
    if (Object.keys(errors).length > 0) return;
    await run(async () => {
      const { error } = await getBackendClient().auth.signUp({
        email: values.email,
        password: values.password,
        options: { emailRedirectTo: `${window.location.origin}/auth/callback` },
      });
      if (error) throw new Error(signUpError(error.message));
      router.push(route("/sign-up/check-email", { email: values.email }));
    });
  };

  return { values, change, fieldErrors, formError, setFormError, busy, submit };
}
