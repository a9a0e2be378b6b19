import { offlinePlaylistText } from "@/lib/data/offlinePlaylists";
import { text } from "./text";

export type MenuAction = "play" | "info" | "edit" | "addTracks" | "share" | "profile" | "offline" | "remove";

export interface MenuEntry {
  action: MenuAction;
  label: string;
  // Drawn below a rule, apart from the others.
  apart?: boolean;
}

export type MenuCard = { kind: "own"; is_public: boolean; show_on_profile: boolean } | { kind: "shared" };

export function menuEntries(card: MenuCard): MenuEntry[] {
  const m = text.menu;
  if (card.kind === "shared") {
    return [
      { action: "play", label: m.play },
      { action: "info", label: m.info },
      { action: "offline", label: offlinePlaylistText.make },
      { action: "remove", label: m.leave, apart: true },
    ];
  }
  return [
    { action: "play", label: m.play },
    { action: "edit", label: m.edit },
    { action: "addTracks", label: m.addTracks },
    { action: "share", label: m.share },
    ...(card.is_public ? [{ action: "profile" as const, label: card.show_on_profile ? m.hideFromProfile : m.showOnProfile }] : []),
    { action: "offline", label: offlinePlaylistText.make },
    { action: "remove", label: m.delete, apart: true },
  ];
}
