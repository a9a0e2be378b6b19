"use client";
// Window buttons, drawn only where the system draws none of its own (inside the shell on Windows).
import { useEffect, useState } from "react";
import { invokeNative } from "@/lib/native";

const buttons = [
  { label: "Minimize", command: "plugin:window|minimize", path: "M5 12h14" },
  { label: "Maximize", command: "plugin:window|toggle_maximize", path: "M6 6h12v12H6z" },
  { label: "Close", command: "plugin:window|close", path: "M6 6l12 12M18 6L6 18" },
] as const;

async function ask(command: (typeof buttons)[number]["command"]) {
  // A refused command leaves the window as it is.
  await invokeNative(command).catch(() => {});
}

export default function WindowControls() {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    setShown(window.__VELMOR_INTERNALS__ !== undefined && /windows/i.test(navigator.userAgent));
  }, []);
  if (!shown) return null;
  return (
    <div className="fixed right-0 top-0 z-[60] flex h-7">
      {buttons.map((b) => (
        <button key={b.label} type="button" aria-label={b.label} onClick={() => void ask(b.command)} className="flex w-11 items-center justify-center text-white/70 hover:bg-white/10">
          <svg viewBox="0 0 24 24" className="h-3.5 w-3.5" fill="none" stroke="currentColor" strokeWidth={1.5} aria-hidden="true">
            <path d={b.path} />
          </svg>
        </button>
      ))}
    </div>
  );
}
