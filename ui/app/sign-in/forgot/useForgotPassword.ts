"use client";
import { useEffect, useState, type FormEvent } from "react";
import { useDigitBoxes } from "@/components/auth/DigitBoxes";
import { useAction } from "@/lib/action";
import { passwordProblem } from "@/lib/auth/rules";
import { hasSecondFactor } from "@/lib/auth/secondFactor";
import { getBackendClient } from "@/lib/backend";
import { useRouter } from "@/lib/router";
import { text } from "./text";

export const codeLength = 8;
export const cooldownSeconds = 60;

export type ResetStep = "email" | "code" | "password";

export function newPasswordError(password: string, confirm: string): string | null {
  const problem = passwordProblem(password);
  if (problem === "short") return text.short;
  if (problem) return text.weak;
  if (password !== confirm) return text.mismatch;
  return null;
}

export function useForgotPassword() {
  const router = useRouter();
  const [step, setStep] = useState<ResetStep>("email");
  const [email, setEmail] = useState("");
  const [newPassword, setNewPassword] = useState("");
  const [confirmPassword, setConfirmPassword] = useState("");
  const { busy, error, setError, run } = useAction();
  const [cooldown, setCooldown] = useState(0);
  const boxes = useDigitBoxes(codeLength, () => setError(null));
  const auth = getBackendClient().auth;
  const address = email.trim();

  useEffect(() => {
    if (cooldown <= 0) return;
    const tick = setTimeout(() => setCooldown((s) => s - 1), 1_000);
    return () => clearTimeout(tick);
  }, [cooldown]);

  const { focusFirst } = boxes;
  useEffect(() => {
    if (step === "code") focusFirst();
  }, [step, focusFirst]);

  // The answer is not examined, so an unknown address looks the same as a known one.
  const sendMail = () => auth.resetPasswordForEmail(address);

  const submitEmail = async (e: FormEvent) => {
    e.preventDefault();
    if (!address) return;
    await run(async () => {
      await sendMail();
      setStep("code");
      setCooldown(cooldownSeconds);
    });
  };

  const submitCode = async (e: FormEvent) => {
    e.preventDefault();
    if (boxes.code.length !== codeLength || !boxes.complete) return;
    await run(async () => {
      const { error: failure } = await auth.verifyOtp({ email: address, token: boxes.code, type: "recovery" });
      if (failure) {
        boxes.clear();
        throw new Error(text.wrongCode);
      }
      setStep("password");
    });
  };

  const resend = async () => {
    if (cooldown > 0) return;
    await run(async () => {
      await sendMail();
      boxes.clear();
      setCooldown(cooldownSeconds);
    });
  };

  const submitPassword = async (e: FormEvent) => {
    e.preventDefault();
    const problem = newPasswordError(newPassword, confirmPassword);
    if (problem) return setError(problem);
    await run(async () => {
      const { error: failure } = await auth.updateUser({ password: newPassword });
      if (failure) throw new Error(text.saveFailed);
      if (await hasSecondFactor()) {
        router.push("/sign-in/mfa");
        return;
      }
      router.push("/dashboard");
      router.refresh();
    });
  };

  const back = () => {
    setError(null);
    if (step === "email") router.push("/sign-in");
    else setStep(step === "password" ? "code" : "email");
  };

  return {
    step,
    email,
    setEmail,
    address,
    boxes,
    newPassword,
    setNewPassword,
    confirmPassword,
    setConfirmPassword,
    error,
    busy,
    cooldown,
    submitEmail,
    submitCode,
    resend,
    submitPassword,
    back,
  };
}
