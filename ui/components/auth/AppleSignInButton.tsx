"use client";
import { useState } from "react";
import { getBackendClient } from "@/lib/backend";
import { openExternal } from "@/lib/router";

const text = {
  label: "Continue with Apple",
  started: "Finish signing in in your browser…",
  failed: "Something went wrong starting Apple sign-in. Please try again.",
};

export const appleRedirect = "velmor://auth/callback";

// Starts the Apple sign-in in the system browser; it comes back through the callback deep link.
export default function AppleSignInButton({ onError }: { onError: (message: string) => void }) {
  const [started, setStarted] = useState(false);
  const start = async () => {
    onError("");
    const { data, error } = await getBackendClient().auth.signInWithOAuth({
      provider: "apple",
      options: { redirectTo: appleRedirect, skipBrowserRedirect: true },
    });
    if (error || !data?.url) {
      onError(text.failed);
      return;
    }
    setStarted(true);
    await openExternal(data.url);
  };
  return (
    <button
      type="button"
      onClick={() => void start()}
      className="flex w-full items-center justify-center gap-2 rounded-full border border-white/15 bg-white/[0.06] px-4 py-2.5 text-sm font-medium text-white transition hover:bg-white/10"
    >
      <svg viewBox="0 0 24 24" className="h-4 w-4" fill="currentColor" aria-hidden="true">
        <path d="M16.37 12.6c-.02-2.2 1.8-3.26 1.88-3.31-1.03-1.5-2.62-1.7-3.18-1.72-1.35-.14-2.64.8-3.33.8-.69 0-1.74-.78-2.87-.76-1.47.02-2.83.86-3.59 2.18-1.53 2.66-.39 6.6 1.1 8.75.73 1.05 1.6 2.24 2.73 2.2 1.1-.05 1.51-.71 2.84-.71 1.32 0 1.7.71 2.86.69 1.18-.02 1.93-1.07 2.65-2.13.84-1.22 1.18-2.4 1.2-2.46-.03-.01-2.3-.88-2.29-3.53zM14.2 6.14c.6-.73 1.01-1.75.9-2.76-.87.04-1.92.58-2.54 1.31-.56.64-1.05 1.68-.92 2.67.97.08 1.96-.49 2.56-1.22z" />
      </svg>
      {started ? text.started : text.label}
    </button>
  );
}
