"use client";
import { useEffect, useRef, useState } from "react";
import { useDigitBoxes } from "@/components/auth/DigitBoxes";
import { useAction } from "@/lib/action";
import { getBackendClient } from "@/lib/backend";
import { useRouter, useSearchParams } from "@/lib/router";
import { text } from "./text";

export const codeLength = 6;
export const resentShownMs = 4_000;

export function useCheckEmail() {
  const router = useRouter();
  const email = useSearchParams()?.get("email") ?? "";
  const verifying = useAction();
  const resending = useAction();
  const error = verifying.error ?? resending.error;
  const setError = (text: string | null) => {
    verifying.setError(text);
    resending.setError(text);
  };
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
    resending.setError(null);
    await verifying.run(async () => {
      const { error: failure } = await getBackendClient().auth.verifyOtp({ email, token: boxes.code, type: "email" });
      if (failure) {
        boxes.clear();
        throw new Error(text.wrongCode);
      }
      router.push("/tracks");
      router.refresh();
    });
  };

  const resend = async () => {
    if (!email) return;
    verifying.setError(null);
    await resending.run(async () => {
      await getBackendClient().auth.resend({ email, type: "signup" });
      setResent(true);
      boxes.clear();
      clearTimeout(resentTimer.current);
      resentTimer.current = setTimeout(() => setResent(false), resentShownMs);
    });
  };

  return { email, boxes, error, verifying: verifying.busy, resending: resending.busy, resent, verify, resend };
}
