"use client";
// Links the program was opened with, and those a later launch hands over, open their page here.
import { useEffect } from "react";
import { getBackendClient } from "@/lib/backend";
import { readDeepLink } from "@/lib/deepLinks";
import { invokeNative } from "@/lib/native";
import { route, siteLink, useRouter, type AppRouter } from "@/lib/router";

async function bringForward() {
  // Outside the shell there is no window to raise.
  for (const command of ["plugin:window|unminimize", "plugin:window|show", "plugin:window|set_focus"] as const) {
    await invokeNative(command).catch(() => {});
  }
}

export async function handleLinks(urls: readonly string[], router: AppRouter): Promise<void> {
  for (const text of urls) {
    const link = readDeepLink(text);
    if (!link) continue;
    if (link.kind === "callback") {
      if (link.code === null) {
        router.replace(route("/sign-in", { error: "oauth_failed", error_description: link.errorDescription }));
        continue;
      }
      const { error } = await getBackendClient().auth.exchangeCodeForSession(link.code);
      router.replace(error ? route("/sign-in", { error: "oauth_failed" }) : "/home");
      continue;
    }
    router.push(siteLink(link.path));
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
        const { listen } = await import("@/lib/shell/event");
        const current = await invokeNative("plugin:deep-link|get_current").catch(() => null);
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
