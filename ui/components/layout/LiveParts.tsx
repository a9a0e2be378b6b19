"use client";
// The parts of the layout that live for the whole page load. They load lazily; nothing of them
// shows until all are ready. The sign-in and sign-up pages need none of them to be drawn: they
// stand first, outside the guard, so the static export holds them and they paint before any
// script runs, and they stay mounted as the parts come in (the tree around them keeps its shape).
import { usePathname } from "next/navigation";
import { Suspense, useEffect, useState, type ComponentType, type ReactNode } from "react";
import PageFade, { FadeOn } from "@/components/PageFade";
import { isAuthPage } from "@/lib/authPages";
import { readStartPageAhead } from "@/lib/data/startReads";
import { markFirstDrawn } from "@/lib/firstDrawn";

type Parts = {
  DebugBridge: ComponentType;
  ContextMenuBlocker: ComponentType;
  DeepLinkHandler: ComponentType;
  DropAnywhere: ComponentType;
  PlayerProvider: ComponentType<{ children: ReactNode }>;
  AuthGuard: ComponentType<{ children: ReactNode }>;
  ThemeApplier: ComponentType;
  AppHeader: ComponentType;
  PlayerBar: ComponentType;
  FolderSyncToast: ComponentType;
  EncryptedShareHost: ComponentType;
  UpdaterToast: ComponentType;
  AskHost: ComponentType;
  Shortcuts: ComponentType;
};

async function loadParts(): Promise<Parts> {
  // The API bridge wraps fetch as its module loads, before any page asks the site for anything.
  await import("@/lib/apiBridge");
  const [debug, blocker, deepLinks, drops, player, guard, theme, header, bar, folderSync, shareHost, updater, asking, shortcuts] = await Promise.all([
    import("./DebugBridge"),
    import("./ContextMenuBlocker"),
    import("./DeepLinkHandler"),
    import("./DropAnywhere"),
    import("@/components/player/PlayerProvider"),
    import("@/components/AuthGuard"),
    import("@/components/theme/ThemeApplier"),
    import("@/components/header/AppHeader"),
    import("@/components/player/PlayerBar"),
    import("@/components/folder-sync/FolderSyncToast"),
    import("@/components/sharing/EncryptedShareHost"),
    import("./UpdaterToast"),
    import("@/components/ask"),
    import("./Shortcuts"),
  ]);
  return {
    DebugBridge: debug.default,
    ContextMenuBlocker: blocker.default,
    DeepLinkHandler: deepLinks.default,
    DropAnywhere: drops.default,
    PlayerProvider: player.PlayerProvider,
    AuthGuard: guard.default,
    ThemeApplier: theme.default,
    AppHeader: header.default,
    PlayerBar: bar.default,
    FolderSyncToast: folderSync.default,
    EncryptedShareHost: shareHost.default,
    UpdaterToast: updater.default,
    AskHost: asking.AskHost,
    Shortcuts: shortcuts.default,
  };
}

export default function LiveParts({ children }: { children: ReactNode }) {
  const [parts, setParts] = useState<Parts | null>(null);
  useEffect(() => {
    let mounted = true;
    readStartPageAhead(window.location.pathname);
    void loadParts().then((loaded) => {
      markFirstDrawn("velmor:parts");
      if (mounted) setParts(loaded);
    });
    return () => {
      mounted = false;
    };
  }, []);
  const path = usePathname() ?? "/";
  const early = isAuthPage(path);
  const page = (header: ReactNode) => (
    <div className="relative z-10 pb-36 pt-7">
      {header}
      <PageFade>{children}</PageFade>
    </div>
  );
  return (
    <>
      {early ? (
        // A page that reads its query (the mailed address) is drawn once the scripts run.
        <Suspense fallback={null}>
          <div className="relative z-10 pb-36 pt-7">
            <FadeOn path={path}>{children}</FadeOn>
          </div>
        </Suspense>
      ) : null}
      {parts ? <Parts parts={parts} page={early ? null : page} /> : null}
    </>
  );
}

function Parts({ parts: p, page }: { parts: Parts; page: ((header: ReactNode) => ReactNode) | null }) {
  return (
    <>
      <p.DebugBridge />
      <p.ContextMenuBlocker />
      <p.DeepLinkHandler />
      <p.DropAnywhere />
      <p.PlayerProvider>
        <p.AuthGuard>
          <p.ThemeApplier />
          {page?.(<p.AppHeader />)}
        </p.AuthGuard>
        <p.PlayerBar />
        <p.FolderSyncToast />
        <p.EncryptedShareHost />
        <p.UpdaterToast />
        <p.Shortcuts />
        <p.AskHost />
      </p.PlayerProvider>
    </>
  );
}
