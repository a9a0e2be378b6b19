"use client";
import { useEffect, useState, type FormEvent } from "react";
import { prepareSetup, setupKeys } from "@/lib/keys/keyStatus";
import { text } from "./text";
import { choosePositions, errorText, wordsMatch } from "./useEncryption";

export type SetupStep = "intro" | "phrase" | "confirm" | "done";

export function useSetupFlow(userId: string, reset: boolean) {
  const [step, setStep] = useState<SetupStep>(reset ? "phrase" : "intro");
  const [words, setWords] = useState<string[] | null>(null);
  const [positions, setPositions] = useState<number[] | null>(null);
  const [inputs, setInputs] = useState(["", "", ""]);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  // Asking for the words again after a failure, such as "Cancel" in the program's own dialog.
  const [attempt, setAttempt] = useState(0);

  const needsWords = (step === "phrase" || step === "confirm") && words === null;
  useEffect(() => {
    if (!needsWords) return;
    let current = true;
    prepareSetup(userId, reset)
      .then((prepared) => {
        if (!current) return;
        setWords(prepared.words);
        if (prepared.fresh) {
          setPositions(null);
          setInputs(["", "", ""]);
        }
      })
      .catch((reason) => current && setError(errorText(reason)));
    return () => {
      current = false;
    };
  }, [needsWords, userId, reset, attempt]);

  const askAgain = () => {
    setError(null);
    setAttempt((n) => n + 1);
  };

  const writtenDown = () => {
    if (!positions) {
      setPositions(choosePositions());
      setInputs(["", "", ""]);
    }
    setError(null);
    setStep("confirm");
  };

  const showAgain = () => {
    setError(null);
    setStep("phrase");
  };

  const type = (index: number, value: string) => setInputs((all) => all.map((v, i) => (i === index ? value : v)));
  const blank = inputs.some((v) => v.trim() === "");

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!words || !positions || saving || blank) return;
    if (!wordsMatch(words, positions, inputs)) {
      setError(text.mismatch);
      return;
    }
    setError(null);
    setSaving(true);
    try {
      await setupKeys(userId);
      setWords(null);
      setStep("done");
    } catch (reason) {
      setError(text.saveFailed(errorText(reason)));
    } finally {
      setSaving(false);
    }
  };

  return { step, setStep, words, positions, inputs, type, blank, error, saving, writtenDown, showAgain, askAgain, submit };
}
