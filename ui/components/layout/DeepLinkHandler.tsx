"use client";
// Links the program was opened with, and those a later launch hands over, open their page here.
import { useEffect } from "react";
import { getBackendClient } from "@/lib/backend";
import { readDeepLink } from "@/lib/deepLinks";
import { useRouter, type AppRouter } from "@/lib/router";

async function bringForward() {
  try {
    const { invoke } = await import("@/lib/shell/core");
    for (const command of ["plugin:window|unminimize", "plugin:window|show", "plugin:window|set_focus"]) {
      await invoke(command).catch(() => {});
    }
  } catch {
    // Outside the shell there is no window to raise.
  }
}

export async function handleLinks(urls: readonly string[], router: AppRouter): Promise<void> {
  for (const text of urls) {
    const link = readDeepLink(text);
    if (!link) continue;
    if (link.kind === "callback") {
      if (link.code === null) {
        router.replace(`/sign-in?error=oauth_failed&error_description=${encodeURIComponent(link.errorDescription)}`);
        continue;
      }
      const { error } = await getBackendClient().auth.exchangeCodeForSession(link.code);
      router.replace(error ? "/sign-in?error=oauth_failed" : "/home");
      continue;
    }
    router.push(link.path);
    await bringForward();
  }
}

export default function DeepLinkHandler() {
  const router = useRouter();
  useEffect(() => {
    let mounted = true;
    let stop: (() => void) | null = null;
    (async () => {
      try {
        const [{ invoke }, { listen }] = await Promise.all([import("@/lib/shell/core"), import("@/lib/shell/event")]);
        const current = await invoke<string[] | null>("plugin:deep-link|get_current").catch(() => null);
        if (current && mounted) await handleLinks(current, router);
        const unlisten = await listen<string[]>("deep-link://new-url", ({ payload }) => {
          void handleLinks(payload ?? [], router);
        });
        if (mounted) stop = unlisten;
        else unlisten();
      } catch {
        // Outside the shell there are no deep links.
      }
    })();
    return () => {
      mounted = false;
      stop?.();
    };
  }, [router]);
  return null;
}
