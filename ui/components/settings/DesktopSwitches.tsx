"use client";
// The Playback card's switches of the program itself, shown only inside Velmor.
import { useEffect, useState } from "react";
import LoadError from "@/components/LoadError";
import Switch from "@/components/theme/Switch";
import { useAction } from "@/lib/action";
import { useCachedQuery } from "@/lib/cache";
import { loadDesktopSettings, saveDesktopSettings, type DesktopSettings } from "@/lib/data/desktop";
import { inNativeShell } from "@/lib/native";

export const desktopText = {
  keepPlaying: "Keep playing when the window is closed",
  keepPlayingHint: "Music and folder sync go on; open Velmor again to see the window.",
  startAtLogin: "Start Velmor when I log in",
  startAtLoginHint: "Velmor starts without its window, so folder sync runs from login.",
  what: "these settings",
};

export default function DesktopSwitches() {
  // Known only once the page runs: the static export has no shell.
  const [native, setNative] = useState(false);
  useEffect(() => setNative(inNativeShell()), []);
  return native ? <Switches /> : null;
}

function Switches() {
  const query = useCachedQuery("desktop-settings", loadDesktopSettings);
  const [changed, setChanged] = useState<DesktopSettings | null>(null);
  const action = useAction();
  if (query.error) return <LoadError what={desktopText.what} />;
  const settings = changed ?? query.data;
  if (!settings) return null;
  const toggle = (key: keyof DesktopSettings) =>
    void action.run(async () => {
      setChanged(await saveDesktopSettings({ [key]: !settings[key] }));
      // The cached answer would show the old value on the next visit.
      query.reload();
    });
  const row = (key: keyof DesktopSettings, label: string, hint: string) => (
    <div className="mt-4 flex items-center justify-between gap-4">
      <div>
        <p className="text-sm text-white">{label}</p>
        <p className="text-xs text-white/50">{hint}</p>
      </div>
      <Switch label={label} on={settings[key]} disabled={action.busy} onToggle={() => toggle(key)} />
    </div>
  );
  return (
    <div className="mt-5 border-t border-white/10 pt-1">
      {row("keepPlaying", desktopText.keepPlaying, desktopText.keepPlayingHint)}
      {row("startAtLogin", desktopText.startAtLogin, desktopText.startAtLoginHint)}
      {action.error && (
        <p role="alert" className="mt-2 text-xs text-red-300">
          {action.error}
        </p>
      )}
    </div>
  );
}
