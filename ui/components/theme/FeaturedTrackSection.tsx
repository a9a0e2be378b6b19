"use client";
import { useEffect, useRef, useState } from "react";
import ChoiceMenu from "@/components/ChoiceMenu";
import LoadError from "@/components/LoadError";
import { isEncrypted } from "@/lib/trackFacts";
import { getBackendClient } from "@/lib/backend";
import { useCachedQuery } from "@/lib/cache";
import { loadFeatured, type FeaturedChoice } from "@/lib/data/settings";
import { pageEvents, raise } from "@/lib/events";
import SettingsCard from "./SettingsCard";

type Choice = FeaturedChoice;

export const featuredText = {
  none: "None",
  untitled: "Untitled",
  refused: "Encrypted tracks can't be featured. Enable web playback first to feature this track.",
  failed: "Couldn't save. Please try again.",
  featured: "Featured on your profile.",
  removed: "Featured track removed.",
  heading: "Featured track",
  intro: "Pin one track to the top of your profile.",
  loadWhat: "your tracks",
};

export const canFeature = (t: Choice) => !isEncrypted(t) || Boolean(t.web_storage_path);

export function choiceLabel(t: Choice): string {
  let label = t.title?.trim() || featuredText.untitled;
  if (t.artist) label += ` — ${t.artist}`;
  if (!canFeature(t)) label += " (encrypted)";
  return label;
}

export default function FeaturedTrackSection({ userId }: { userId: string }) {
  const stored = useCachedQuery("featured", loadFeatured, [userId]);
  const tracks = stored.data?.tracks ?? null;
  const [selected, setSelected] = useState("");
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<{ text: string; tone: "grey" | "amber" | "red" } | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useEffect(() => setSelected(stored.data?.selected ?? ""), [stored.data]);

  const choose = async (id: string) => {
    const track = tracks?.find((t) => t.id === id);
    if (track && !canFeature(track)) {
      setMessage({ text: featuredText.refused, tone: "amber" });
      return;
    }
    const before = selected;
    setSelected(id);
    setMessage(null);
    setSaving(true);
    const { error } = await getBackendClient().from("profiles").update({ featured_track_id: id || null }).eq("id", userId);
    if (!mounted.current) return;
    setSaving(false);
    if (error) {
      setSelected(before);
      setMessage({ text: featuredText.failed, tone: "red" });
      return;
    }
    setMessage({ text: id ? featuredText.featured : featuredText.removed, tone: "grey" });
    raise(pageEvents.refresh);
  };

  const tone = { grey: "text-white/50", amber: "text-amber-300", red: "text-red-400" } as const;
  return (
    <SettingsCard title={featuredText.heading}>
      <p className="mt-1 text-xs text-white/50">{featuredText.intro}</p>
      {!stored.data && stored.error ? (
        <LoadError what={featuredText.loadWhat} />
      ) : (
        <div className="mt-3">
          <ChoiceMenu
            label={featuredText.heading}
            value={selected}
            disabled={tracks === null || saving}
            options={[{ value: "", label: featuredText.none }, ...(tracks ?? []).map((t) => ({ value: t.id, label: choiceLabel(t) }))]}
            onChange={(id) => void choose(id)}
            className="flex w-full items-center justify-between gap-2 rounded-lg border border-white/10 bg-white/5 px-3 py-2 text-left text-sm text-white outline-none focus-visible:border-white/40 disabled:opacity-50"
          />
        </div>
      )}
      {message && <p className={`mt-2 text-xs ${tone[message.tone]}`}>{message.text}</p>}
    </SettingsCard>
  );
}
