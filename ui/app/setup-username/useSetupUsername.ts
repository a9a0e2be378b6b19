"use client";
import { useEffect, useRef, useState } from "react";
import { useAction } from "@/lib/action";
import { filterUserName, userNameRule } from "@/lib/auth/rules";
import { ShownError } from "@/lib/errors";
import { useRouter } from "@/lib/router";
import { text } from "./text";

export const checkDelayMs = 350;

export type NameStatus = "idle" | "invalid" | "checking" | "available" | "taken";

// Fails open: a check that cannot be made leaves the decision to the save.
async function isAvailable(name: string): Promise<boolean> {
  try {
    const response = await fetch(`/api/username?u=${encodeURIComponent(name)}`);
    const body = (await response.json()) as { available?: unknown };
    return body.available === true;
  } catch {
    return true;
  }
}

export function useSetupUsername() {
  const router = useRouter();
  const [name, setNameText] = useState("");
  const [status, setStatus] = useState<NameStatus>("idle");
  const { busy: saving, error, run } = useAction({ failureText: () => text.network });
  const current = useRef("");

  const setName = (typed: string) => setNameText(filterUserName(typed));

  useEffect(() => {
    current.current = name;
    if (name === "") return setStatus("idle");
    if (!userNameRule.test(name)) return setStatus("invalid");
    setStatus("checking");
    const timer = setTimeout(() => {
      void isAvailable(name).then((free) => {
        // An answer for a name the user has since changed says nothing about the current one.
        if (current.current === name) setStatus(free ? "available" : "taken");
      });
    }, checkDelayMs);
    return () => clearTimeout(timer);
  }, [name]);

  const save = async () => {
    if (status !== "available") return;
    await run(async () => {
      const response = await fetch("/api/profile", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ username: name }),
      });
      const body = (await response.json()) as { error?: unknown };
      if (!response.ok) throw new ShownError(typeof body?.error === "string" ? body.error : text.failed);
      router.push("/tracks");
      router.refresh();
    });
  };

  return { name, setName, status, saving, error, save };
}
