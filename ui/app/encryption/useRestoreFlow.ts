"use client";
import { useState, type FormEvent } from "react";
import { restoreKeys } from "@/lib/keys/keyStatus";
import { errorText } from "./useEncryption";

export type RestoreView = "code" | "phrase" | "unlocked";

export function useRestoreFlow(userId: string) {
  const [view, setView] = useState<RestoreView>("code");
  const [phrase, setPhrase] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [startingOver, setStartingOver] = useState(false);

  const backToCode = () => {
    setError(null);
    setView("code");
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || phrase.trim() === "") return;
    setError(null);
    setBusy(true);
    try {
      await restoreKeys(userId, phrase);
      setPhrase("");
      setView("unlocked");
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
    }
  };

  return { view, setView, backToCode, phrase, setPhrase, error, busy, submit, startingOver, setStartingOver };
}
