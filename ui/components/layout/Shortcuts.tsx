"use client";
// The keyboard shortcuts of every page, and their help (on "?" or Ctrl+?).
import { useEffect, useState } from "react";
import { Dialog } from "@/components/library/Dialog";
import { usePlayer } from "@/components/player/PlayerProvider";
import { useRouter } from "@/lib/router";
import { controlOwnsKey, isEditing, listKeys, shortcutFor, shortcuts, shortcutText, volumeStep } from "./shortcuts";

function ShortcutHelp({ onClose }: { onClose: () => void }) {
  const row = (keys: string, what: string) => (
    <div key={keys} className="flex items-baseline justify-between gap-6 py-1">
      <dt className="text-sm text-white/90">{what}</dt>
      <dd>
        <kbd className="rounded border border-white/20 bg-neutral-900 px-1.5 py-0.5 font-mono text-xs text-white">{keys}</kbd>
      </dd>
    </div>
  );
  return (
    <Dialog label={shortcutText.title} onClose={onClose} className="w-full max-w-md">
      <div className="mb-3 flex items-center justify-between">
        <h2 className="text-base font-semibold text-white">{shortcutText.title}</h2>
        <button type="button" onClick={onClose} className="rounded-full px-3 py-1 text-sm text-white/80 hover:bg-white/10">
          {shortcutText.close}
        </button>
      </div>
      <dl>{shortcuts.map((s) => row(s.keys, s.what))}</dl>
      <h3 className="mb-1 mt-4 text-xs font-medium uppercase tracking-wide text-white/60">{shortcutText.lists}</h3>
      <dl>{listKeys.map((k) => row(k.keys, k.what))}</dl>
    </Dialog>
  );
}

export default function Shortcuts() {
  const player = usePlayer();
  const router = useRouter();
  const [help, setHelp] = useState(false);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || controlOwnsKey(e.target, e)) return;
      const action = shortcutFor(e, isEditing(e.target));
      if (!action || action === "quit") return;
      e.preventDefault();
      switch (action) {
        case "next":
          return player.next();
        case "previous":
          return player.prev();
        case "volumeUp":
          return player.setVolume(Math.min(1, Math.round((player.volume + volumeStep) * 100) / 100));
        case "volumeDown":
          return player.setVolume(Math.max(0, Math.round((player.volume - volumeStep) * 100) / 100));
        case "search": {
          // The page's own search field when it has one, else the search page.
          const field = document.querySelector<HTMLInputElement>("[data-search-field]");
          if (field) {
            field.focus();
            field.select();
          } else router.push("/search");
          return;
        }
        case "help":
          return setHelp(true);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [player, router]);

  return help ? <ShortcutHelp onClose={() => setHelp(false)} /> : null;
}
