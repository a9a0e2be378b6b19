"use client";
import dynamic from "next/dynamic";
import { Fragment, useCallback, useState } from "react";
import CoverPlaceholder from "@/components/CoverPlaceholder";
import { Dialog } from "@/components/library/Dialog";
import { ContextMenu, MenuDivider, MenuItem, menuPointFor } from "@/components/library/ContextMenu";
import { isMenuKey } from "@/components/layers";
import { rowFocusLook } from "@/components/library/rowKeys";
import { coverUrl } from "@/lib/trackFacts";
import { makePlaylistOffline } from "@/lib/data/offlinePlaylists";
import type { OwnPlaylistCard, SharedPlaylistCard } from "@/lib/data/playlists";
import { AppLink, siteLink } from "@/lib/router";
import { menuEntries, type MenuAction } from "./rules";
import { text } from "./text";
import { usePlaylists, type AnyCard } from "./usePlaylists";

const PlaylistEditorDialog = dynamic(() => import("@/components/playlists/PlaylistEditorDialog"), { ssr: false });
const AddTracksDialog = dynamic(() => import("@/components/playlists/AddTracksDialog"), { ssr: false });
const PlaylistSharingDialog = dynamic(() => import("@/components/sharing/PlaylistSharingDialog"), { ssr: false });

interface Menu {
  card: AnyCard;
  x: number;
  y: number;
}

function Cover({ path, className = "" }: { path: string | null; className?: string }) {
  const url = coverUrl(path);
  return (
    <div className={`aspect-square overflow-hidden rounded-xl bg-white/5 ${className}`}>
      {url ? <img src={url} alt="" className="h-full w-full object-cover" /> : <CoverPlaceholder playlist />}
    </div>
  );
}

function PeopleIcon() {
  return (
    <svg aria-hidden="true" viewBox="0 0 24 24" className="inline h-3 w-3 align-[-2px]" fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round">
      <circle cx="9" cy="8" r="3.5" />
      <path d="M2.5 20c0-3.6 2.9-6 6.5-6s6.5 2.4 6.5 6" />
      <path d="M16 4.5a3.5 3.5 0 0 1 0 7M18 14.3c2.1.7 3.5 2.8 3.5 5.7" />
    </svg>
  );
}

function Card({ card, onMenu }: { card: AnyCard; onMenu: (at: { x: number; y: number }, card: AnyCard) => void }) {
  return (
    <AppLink
      href={siteLink(`/playlists/${card.id}`)}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu({ x: e.clientX, y: e.clientY }, card);
      }}
      onKeyDown={(e) => {
        if (!isMenuKey(e)) return;
        e.preventDefault();
        onMenu(menuPointFor(e.currentTarget), card);
      }}
      className={`group block rounded-xl ${rowFocusLook}`}
    >
      <Cover path={card.cover_art_path} className="transition group-hover:opacity-90" />
      <p className="mt-2 truncate text-sm font-medium text-white">{card.name}</p>
      <p className="truncate text-xs text-white/50">
        {text.count(card.track_count)}
        {card.kind === "shared" && (
          <>
            {" · "}
            <PeopleIcon /> {card.owner_username ? `${text.sharedBy}${card.owner_username}` : text.shared}
          </>
        )}
      </p>
    </AppLink>
  );
}

function InfoPanel({ card, onClose }: { card: SharedPlaylistCard; onClose: () => void }) {
  return (
    <Dialog label={card.name} onClose={onClose}>
      <Cover path={card.cover_art_path} className="mx-auto w-40" />
      <h2 className="mt-3 text-center text-base font-semibold text-white">{card.name}</h2>
      <p className="text-center text-xs text-white/50">{text.count(card.track_count)}</p>
      {card.owner_username && (
        <p className="mt-2 text-center text-sm">
          <AppLink href={siteLink(`/${card.owner_username}`)} className="text-white/80 underline">
            {text.sharedBy}
            {card.owner_username}
          </AppLink>
        </p>
      )}
      <p className="mt-3 text-center text-xs text-white/60">{text.infoNote}</p>
      <div className="mt-4 flex justify-center">
        <button type="button" onClick={onClose} className="rounded-full border border-white/20 px-4 py-1.5 text-sm text-white/80">
          {text.close}
        </button>
      </div>
    </Dialog>
  );
}

export default function PlaylistsPage() {
  const p = usePlaylists();
  const [menu, setMenu] = useState<Menu | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);

  const openMenu = (at: { x: number; y: number }, card: AnyCard) => setMenu({ card, ...at });

  const act = (card: AnyCard, action: MenuAction) => {
    setMenu(null);
    if (action === "play") p.play(card.id);
    else if (action === "offline") void makePlaylistOffline(card.id);
    else if (action === "remove") p.remove(card);
    else if (card.kind === "shared") p.setDialog({ kind: "info", card });
    else if (action === "edit") p.setDialog({ kind: "editor", card });
    else if (action === "addTracks") p.setDialog({ kind: "add", id: card.id });
    else if (action === "share") p.setDialog({ kind: "share", id: card.id, name: card.name });
    else if (action === "profile") p.toggleProfile(card);
  };

  const d = p.dialog;
  const close = () => p.setDialog(null);
  const owned: AnyCard[] = p.own.map((c) => ({ ...c, kind: "own" }));
  const sharedCards: AnyCard[] = p.shared.map((c) => ({ ...c, kind: "shared" }));
  const grid = "grid grid-cols-2 gap-5 sm:grid-cols-3 md:grid-cols-4 lg:grid-cols-5";

  return (
    <main className="mx-auto max-w-6xl px-6 py-8">
      <div className="mb-6 flex items-center justify-between">
        <h1 className="text-2xl font-semibold text-white">{text.heading}</h1>
        <button type="button" onClick={() => p.setDialog({ kind: "editor" })} className="rounded-full bg-white px-4 py-1.5 text-sm font-medium text-black">
          {text.newPlaylist}
        </button>
      </div>
      {!p.loaded ? (
        <div className={grid} data-testid="loading">
          {Array.from({ length: 5 }, (_, i) => (
            <div key={i} className="aspect-square animate-pulse rounded-xl bg-white/10" />
          ))}
        </div>
      ) : owned.length === 0 && sharedCards.length === 0 ? (
        <div className="py-20 text-center">
          <p className="text-base text-white/80">{text.emptyTitle}</p>
          <p className="mt-1 text-sm text-white/50">{text.emptyHint}</p>
        </div>
      ) : (
        <>
          {owned.length > 0 && (
            <div className={grid} aria-label={text.heading} role="list">
              {owned.map((c) => (
                <div role="listitem" key={c.id}>
                  <Card card={c} onMenu={openMenu} />
                </div>
              ))}
            </div>
          )}
          {sharedCards.length > 0 && (
            <section className="mt-10">
              <h2 className="mb-4 text-lg font-semibold text-white">{text.sharedHeading}</h2>
              <div className={grid} aria-label={text.sharedHeading} role="list">
                {sharedCards.map((c) => (
                  <div role="listitem" key={c.id}>
                    <Card card={c} onMenu={openMenu} />
                  </div>
                ))}
              </div>
            </section>
          )}
        </>
      )}
      {menu && (
        <ContextMenu x={menu.x} y={menu.y} title={menu.card.name} onClose={closeMenu}>
          {menuEntries(menu.card).map((entry) => (
            <Fragment key={entry.action}>
              {entry.apart && <MenuDivider />}
              <MenuItem danger={entry.apart} onPress={() => act(menu.card, entry.action)}>
                {entry.label}
              </MenuItem>
            </Fragment>
          ))}
        </ContextMenu>
      )}
      {d?.kind === "editor" && (
        <PlaylistEditorDialog
          {...(d.card ? { playlist: d.card } : {})}
          onClose={close}
          onSaved={(saved) => p.saved(saved, d.card as OwnPlaylistCard | undefined)}
        />
      )}
      {d?.kind === "add" && <AddTracksDialog playlistId={d.id} onClose={close} onAdded={p.refresh} />}
      {d?.kind === "share" && (
        <PlaylistSharingDialog
          playlistId={d.id}
          playlistName={d.name}
          onClose={() => {
            close();
            p.refresh();
          }}
        />
      )}
      {d?.kind === "info" && <InfoPanel card={d.card} onClose={close} />}
    </main>
  );
}
