"use client";
import { useEffect, useRef, useState } from "react";
import { useDigitBoxes } from "@/components/auth/DigitBoxes";
import { getBackendClient } from "@/lib/backend";
import { useRouter, useSearchParams } from "@/lib/router";
import { text } from "./text";

export const codeLength = 6;
export const resentShownMs = 4_000;

export function useCheckEmail() {
  const router = useRouter();
  const email = useSearchParams()?.get("email") ?? "";
  const [error, setError] = useState<string | null>(null);
  const [verifying, setVerifying] = useState(false);
  const [resending, setResending] = useState(false);
  const [resent, setResent] = useState(false);
  const boxes = useDigitBoxes(codeLength, () => setError(null));
  const resentTimer = useRef<ReturnType<typeof setTimeout>>();

  const { focusFirst } = boxes;
  useEffect(() => {
    focusFirst();
    return () => clearTimeout(resentTimer.current);
    // Focus once, on arrival.
  }, []);

  const verify = async () => {
    if (boxes.code.length !== codeLength || !boxes.complete || !email) return;
    setVerifying(true);
    setError(null);
    const { error: failure } = await getBackendClient().auth.verifyOtp({ email, token: boxes.code, type: "email" });
    setVerifying(false);
    if (failure) {
      setError(text.wrongCode);
      boxes.clear();
      return;
    }
    router.push("/tracks");
    router.refresh();
  };

  const resend = async () => {
    if (!email) return;
    setResending(true);
    await getBackendClient().auth.resend({ email, type: "signup" });
    setResending(false);
    setResent(true);
    boxes.clear();
    setError(null);
    clearTimeout(resentTimer.current);
    resentTimer.current = setTimeout(() => setResent(false), resentShownMs);
  };

  return { email, boxes, error, verifying, resending, resent, verify, resend };
}
