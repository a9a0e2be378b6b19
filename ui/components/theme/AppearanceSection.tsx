"use client";
import { useEffect, useState } from "react";
import { applyTheme, loadSavedTheme, themes, type ThemeId } from "@/lib/theme";
import SettingsCard from "./SettingsCard";

export default function AppearanceSection() {
  const [selected, setSelected] = useState<ThemeId>("black");
  useEffect(() => setSelected(loadSavedTheme()), []);
  return (
    <SettingsCard title="Appearance">
      <p className="mt-1 text-xs text-white/50">Theme color for the background and for covers of tracks and playlists without art.</p>
      <div className="mt-4 flex flex-wrap gap-4">
        {themes.map((t) => {
          const on = t.id === selected;
          return (
            <button
              key={t.id}
              type="button"
              aria-label={`${t.label} theme`}
              aria-pressed={on}
              onClick={() => {
                setSelected(t.id);
                applyTheme(t.id);
              }}
              className="flex w-16 flex-col items-center gap-1.5"
            >
              <span
                className={`h-10 w-10 rounded-full border ${on ? "border-white ring-2 ring-white/40 ring-offset-2 ring-offset-black" : "border-white/15"}`}
                style={{ background: t.swatch }}
              />
              <span className={`text-[11px] ${on ? "text-white" : "text-white/50"}`}>{t.label}</span>
            </button>
          );
        })}
      </div>
    </SettingsCard>
  );
}
