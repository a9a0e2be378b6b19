"use client";

import { useEffect, useState } from "react";
import { inNativeShell, invoke } from "@/lib/shell/core";

const text = {
  title: "Velmor",
  starting: "Starting…",
  ready: "Ready.",
  outside: "Open this page in the Velmor app.",
};

export default function RootPage() {
  const [status, setStatus] = useState(text.starting);

  useEffect(() => {
    if (!inNativeShell()) {
      setStatus(text.outside);
      return;
    }
    invoke("debug_log", { message: "root page loaded" })
      .then(() => setStatus(text.ready))
      .catch((error: Error) => setStatus(error.message));
  }, []);

  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-3">
      <h1 className="text-3xl font-semibold tracking-tight">{text.title}</h1>
      <p className="text-sm text-white/60" data-testid="status">
        {status}
      </p>
    </main>
  );
}
