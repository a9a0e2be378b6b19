"use client";
import { useEffect, useRef, useState, type ReactNode } from "react";
import LoadError from "@/components/LoadError";
import { useCachedQuery } from "@/lib/cache";
import { loadPrivacy, type PrivacyValues } from "@/lib/data/settings";
import { site, type PrivacyColumn } from "@/lib/site";
import { choosePlainUploads, plainUploadsChosen, storageForm } from "@/lib/upload/pipeline";
import SettingsCard from "./SettingsCard";
import Switch from "./Switch";

// Each text says what others see while the switch is on, so that nothing is shown by surprise.
export const privacyText = {
  heading: "Privacy",
  intro: "Others see only what you turn on here; top tracks, top playlists and hours listened only while your profile is public.",
  failed: "Couldn't save. Please try again.",
  loadWhat: "your privacy settings",
  plainTitle: "Upload without encryption on this computer",
  plainSubtitle:
    "Encryption isn't set up here. When on, tracks you upload and new files in your synced folders are stored unencrypted without asking first, and can be read on Velmor's servers. When off, Velmor asks first.",
};

export const privacyRows: { column: PrivacyColumn; title: string; subtitle: string }[] = [
  {
    column: "is_public",
    title: "Public profile",
    subtitle:
      "When on, anyone can find you in search and see your name, photo, bio, join date, featured track and public playlists. When off, they see only your username and that your profile is private.",
  },
  {
    column: "show_top_tracks",
    title: "Show top tracks",
    subtitle:
      "When on, your profile lists your most-played tracks of the last 30 days with their titles and play counts, titles of encrypted tracks included.",
  },
  {
    column: "show_top_playlists",
    title: "Show top playlists",
    subtitle: "When on, your profile lists your most-played public playlists with their play counts.",
  },
  { column: "show_hours", title: "Show hours listened", subtitle: "When on, your profile shows your total listening time." },
];


function Row({ title, subtitle, children }: { title: string; subtitle: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 py-3">
      <div>
        <p className="text-sm text-white">{title}</p>
        <p className="text-xs text-white/50">{subtitle}</p>
      </div>
      {children}
    </div>
  );
}

// The remembered choice to upload unencrypted, shown only where uploads would be stored so:
// an account without keys, on this computer.
function usePlainUploads(userId: string) {
  const [shown, setShown] = useState(false);
  const [chosen, setChosen] = useState(false);
  useEffect(() => {
    let mounted = true;
    setShown(false);
    void storageForm(userId).then(
      (form) => {
        if (!mounted) return;
        setShown(form === "plain");
        setChosen(plainUploadsChosen(userId));
      },
      () => {},
    );
    return () => {
      mounted = false;
    };
  }, [userId]);
  const toggle = () => {
    choosePlainUploads(userId, !chosen);
    setChosen(plainUploadsChosen(userId));
  };
  return { shown, chosen, toggle };
}

export default function PrivacySection({ userId }: { userId: string }) {
  const stored = useCachedQuery("privacy", loadPrivacy, [userId]);
  // The switches as shown: the stored values, with a change in flight until the site answers.
  const [values, setValues] = useState<PrivacyValues | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const mounted = useRef(true);
  const plain = usePlainUploads(userId);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useEffect(() => setValues(stored.data), [stored.data]);
  // Switches that could not be read are not shown as off: that would say something untrue.
  const unread = !stored.data && stored.error !== null;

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
    setMessage(privacyText.failed);
  };

  return (
    <SettingsCard title={privacyText.heading}>
      <p className="mt-1 text-xs text-white/50">{privacyText.intro}</p>
      {unread && <LoadError what={privacyText.loadWhat} />}
      <div className="mt-3 divide-y divide-white/5">
        {!unread && privacyRows.map((row) => (
          <Row key={row.column} title={row.title} subtitle={row.subtitle}>
            <Switch label={row.title} on={values?.[row.column] ?? false} disabled={values === null} onToggle={() => void toggle(row.column)} />
          </Row>
        ))}
        {plain.shown && (
          <Row title={privacyText.plainTitle} subtitle={privacyText.plainSubtitle}>
            <Switch label={privacyText.plainTitle} on={plain.chosen} onToggle={plain.toggle} />
          </Row>
        )}
      </div>
      {message && <p className="mt-2 text-xs text-red-400">{message}</p>}
    </SettingsCard>
  );
}
