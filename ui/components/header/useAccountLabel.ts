"use client";
import { useEffect, useState } from "react";
import { getBackendClient } from "@/lib/backend";
import { keptUsername } from "@/lib/data/localCopy";
import { loadUsername } from "@/lib/data/profiles";
import { pageEvents } from "@/lib/events";

// Shared by every header of the page load.
let cached: { userId: string; label: string } | null = null;

export function forgetAccountLabel(): void {
  cached = null;
}

// A new account may not have its user name yet: wait 1.5, 3, 4.5 and 6 seconds, then fall back to
// the e-mail address, which is not cached.
export const retryDelaysMs = [1_500, 3_000, 4_500, 6_000];

export function useAccountLabel(): string | null {
  const [label, setLabel] = useState<string | null>(cached?.label ?? null);
  const [round, setRound] = useState(0);

  useEffect(() => {
    const client = getBackendClient();
    let timer: ReturnType<typeof setTimeout> | undefined;
    let current = true;
    let labelling: string | null = null;

    const attempt = async (userId: string, email: string, n: number) => {
      const username = await loadUsername(client, userId).catch(() => null);
      if (!current) return;
      if (username) {
        cached = { userId, label: `@${username}` };
        setLabel(cached.label);
      } else if (n < retryDelaysMs.length) {
        timer = setTimeout(() => void attempt(userId, email, n + 1), retryDelaysMs[n]);
      } else {
        setLabel(email);
      }
    };

    // The name the local copy holds shows at once; the backend's answer confirms or replaces it.
    void (async () => {
      const userId = (await client.auth.getSession()).data.session?.user.id;
      const kept = userId && !cached ? await keptUsername(userId) : null;
      if (current && kept && !cached) setLabel((shown) => shown ?? `@${kept}`);
    })();

    void (async () => {
      const { data } = await client.auth.getUser();
      const user = data.user;
      if (!current || !user) return;
      labelling = user.id;
      if (cached?.userId === user.id) {
        setLabel(cached.label);
        return;
      }
      await attempt(user.id, user.email ?? "", 0);
    })();

    const restart = () => {
      cached = null;
      setRound((r) => r + 1);
    };
    const { data: sub } = client.auth.onAuthStateChange((event, session) => {
      if ((event === "SIGNED_IN" || event === "USER_UPDATED") && session && session.user.id !== (cached?.userId ?? labelling)) restart();
    });
    window.addEventListener(pageEvents.refresh, restart);
    return () => {
      current = false;
      clearTimeout(timer);
      sub.subscription.unsubscribe();
      window.removeEventListener(pageEvents.refresh, restart);
    };
  }, [round]);

  return label;
}
