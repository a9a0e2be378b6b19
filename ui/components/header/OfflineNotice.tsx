"use client";
// The header's word that the backend cannot be reached, and since when the pages' data is.
import { useEffect, useState } from "react";
import { useOldestShown } from "@/lib/cache";
import { lastAnswerAt, useOffline } from "@/lib/data/connection";
import { lastUpdatedText, text } from "./text";

export default function OfflineNotice() {
  const offline = useOffline();
  const oldest = useOldestShown() ?? lastAnswerAt();
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!offline) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, [offline]);

  if (!offline) return null;
  return (
    <div role="status" className="flex shrink-0 items-center gap-2 whitespace-nowrap rounded-full bg-amber-400/15 px-3 py-1 text-xs text-amber-200">
      <span aria-hidden className="h-1.5 w-1.5 rounded-full bg-amber-300" />
      <span className="font-medium">{text.offline}</span>
      {oldest !== null && <span className="text-amber-200/70">{lastUpdatedText(oldest, now)}</span>}
    </div>
  );
}
