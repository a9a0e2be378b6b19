"use client";
// The one way buttons run work that calls out (the backend, the site, a command): busy while it
// runs and cleared however it ends, the failure's text kept for the page to show, and nothing
// set once the page is gone.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, ShownError } from "./errors";

export interface ActionState {
  busy: boolean;
  error: string | null;
  setError(text: string | null): void;
  // Runs `work` unless a run is already going; answers whether it ended without throwing. A thrown
  // failure becomes the error text: a `ShownError`'s message, else `failureText` of the failure
  // when given, else its message.
  run(work: () => Promise<unknown> | unknown): Promise<boolean>;
}

export interface ActionOptions {
  // The text for unexpected failures (a network failure, say).
  failureText?: (error: unknown) => string;
}

function describe(reason: unknown, failureText?: (error: unknown) => string): string {
  if (reason instanceof ShownError || !failureText) return errorText(reason);
  return failureText(reason);
}

export function useAction(options: ActionOptions = {}): ActionState {
  const [busy, setBusy] = useState(false);
  const [error, setErrorState] = useState<string | null>(null);
  const running = useRef(false);
  const mounted = useRef(true);
  const failureText = useRef(options.failureText);
  failureText.current = options.failureText;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const setError = useCallback((text: string | null) => {
    if (mounted.current) setErrorState(text);
  }, []);

  const run = useCallback(async (work: () => Promise<unknown> | unknown) => {
    if (running.current) return false;
    running.current = true;
    setBusy(true);
    setErrorState(null);
    try {
      await work();
      return true;
    } catch (reason) {
      if (mounted.current) setErrorState(describe(reason, failureText.current));
      return false;
    } finally {
      running.current = false;
      if (mounted.current) setBusy(false);
    }
  }, []);

  return { busy, error, setError, run };
}
