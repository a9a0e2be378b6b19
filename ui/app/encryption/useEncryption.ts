"use client";
import { useCallback, useEffect, useState } from "react";
import { getBackendClient } from "@/lib/backend";
import { useRouter } from "@/lib/router";
import { putOffKeySetup, startSession } from "@/lib/session";

const errorText = (reason: unknown) => (reason instanceof Error ? reason.message : String(reason));
export { errorText };

export function signOutHere(): void {
  void getBackendClient().auth.signOut({ scope: "local" });
}

export function useEncryption() {
  const router = useRouter();
  const [userId, setUserId] = useState<string | null>(null);
  const [reset, setReset] = useState(false);

  useEffect(() => {
    let mounted = true;
    void getBackendClient()
      .auth.getSession()
      .then(({ data }) => mounted && setUserId(data.session?.user.id ?? null));
    return () => {
      mounted = false;
    };
  }, []);

  const complete = useCallback(() => {
    if (!userId) return;
    startSession(userId);
    router.replace("/home");
  }, [router, userId]);

  // "Not now": the library without keys, until the program starts again.
  const later = useCallback(() => {
    if (!userId) return;
    putOffKeySetup(userId);
    complete();
  }, [complete, userId]);

  return { userId, reset, setReset, complete, later };
}

// Three distinct positions of the 24 words, drawn with the web view's cryptographic random source
// and shown in ascending order.
export function choosePositions(random: (values: Uint32Array) => Uint32Array = (v) => crypto.getRandomValues(v)): number[] {
  const indices = Array.from({ length: 24 }, (_, i) => i);
  const values = random(new Uint32Array(24));
  for (let i = 23; i >= 1; i--) {
    const j = values[i] % (i + 1);
    [indices[i], indices[j]] = [indices[j], indices[i]];
  }
  return indices.slice(0, 3).sort((a, b) => a - b);
}

export function wordsMatch(words: string[], positions: number[], typed: string[]): boolean {
  return positions.every((p, i) => (typed[i] ?? "").trim().toLowerCase() === words[p]);
}
