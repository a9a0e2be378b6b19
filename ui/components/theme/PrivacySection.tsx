"use client";
import { useEffect, useRef, useState } from "react";
import { getBackendClient } from "@/lib/backend";
import { site, type PrivacyColumn } from "@/lib/site";
import SettingsCard from "./SettingsCard";
import Switch from "./Switch";

export const privacyRows: { column: PrivacyColumn; title: string; subtitle: string }[] = [
  { column: "is_public", title: "Public profile", subtitle: "Let others find and view your profile." },
  { column: "show_top_tracks", title: "Show top tracks", subtitle: "Display your most-played tracks on your profile." },
  { column: "show_top_playlists", title: "Show top playlists", subtitle: "Display your most-played playlists." },
  { column: "show_hours", title: "Show hours listened", subtitle: "Display your total listening time." },
];

type Values = Record<PrivacyColumn, boolean>;
const allOff: Values = { is_public: false, show_top_tracks: false, show_top_playlists: false, show_hours: false };
const failed = "Couldn't save. Please try again.";

export default function PrivacySection({ userId }: { userId: string }) {
  const [values, setValues] = useState<Values | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    setValues(null);
    void getBackendClient()
      .from("profiles")
      .select("is_public, show_top_tracks, show_top_playlists, show_hours")
      .eq("id", userId)
      .maybeSingle()
      .then(({ data }) => {
        if (!mounted.current) return;
        const row = (data ?? {}) as Partial<Record<PrivacyColumn, unknown>>;
        setValues({
          is_public: row.is_public === true,
          show_top_tracks: row.show_top_tracks === true,
          show_top_playlists: row.show_top_playlists === true,
          show_hours: row.show_hours === true,
        });
      }, () => mounted.current && setValues(allOff));
    return () => {
      mounted.current = false;
    };
  }, [userId]);

  const toggle = async (column: PrivacyColumn) => {
    if (!values) return;
    const old = values[column];
    const next = !old;
    setMessage(null);
    setValues((v) => (v ? { ...v, [column]: next } : v));
    let stored: unknown;
    try {
      stored = (await site.setPrivacy(column, next))[column];
    } catch {
      stored = undefined;
    }
    if (stored === next || !mounted.current) return;
    setValues((v) => (v ? { ...v, [column]: old } : v));
    setMessage(failed);
  };

  return (
    <SettingsCard title="Privacy">
      <div className="mt-3 divide-y divide-white/5">
        {privacyRows.map((row) => (
          <div key={row.column} className="flex items-center justify-between gap-4 py-3">
            <div>
              <p className="text-sm text-white">{row.title}</p>
              <p className="text-xs text-white/50">{row.subtitle}</p>
            </div>
            <Switch label={row.title} on={values?.[row.column] ?? false} disabled={values === null} onToggle={() => void toggle(row.column)} />
          </div>
        ))}
      </div>
      {message && <p className="mt-2 text-xs text-red-400">{message}</p>}
    </SettingsCard>
  );
}
