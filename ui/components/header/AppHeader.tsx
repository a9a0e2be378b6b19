"use client";
// The header of the library pages; the other routes stand without it.
import { AppLink, usePathname } from "@/lib/router";
import { headerPlace } from "./headerRoutes";
import NavTabs from "./NavTabs";
import NotificationsMenu from "./NotificationsMenu";
import OfflineNotice from "./OfflineNotice";
import { text } from "./text";
import { useAccountLabel } from "./useAccountLabel";

export default function AppHeader() {
  const place = headerPlace(usePathname());
  const label = useAccountLabel();

  if (!place) return null;
  return (
    <header data-app-header className="sticky top-0 z-40 isolate">
      {/* The bar's background sits behind it, so the menus that open below the bar stand apart. */}
      <div aria-hidden className="app-header-glass pointer-events-none absolute inset-0 -z-10" />
      <div data-velmor-drag-region className="mx-auto flex h-14 max-w-6xl items-center gap-3 px-4 lg:gap-6 lg:px-6">
        <AppLink href="/home" draggable={false} className="shrink-0 text-base font-semibold tracking-tight text-white">
          {text.brand}
        </AppLink>
        <NavTabs current={place.tab} />
        <div className="ml-auto flex min-w-0 items-center gap-2 lg:gap-3">
          <OfflineNotice />
          {place.upload && (
            <AppLink href="/tracks/upload" draggable={false} className="shrink-0 rounded-full bg-white px-4 py-1.5 text-sm font-medium text-black transition hover:bg-white/90">
              {text.upload}
            </AppLink>
          )}
          <NotificationsMenu />
          {label && (
            <AppLink
              href="/settings"
              draggable={false}
              aria-current={place.tab === "settings" ? "page" : undefined}
              title={label}
              className={`flex min-w-0 items-center gap-2 rounded-full px-2.5 py-1.5 text-sm transition lg:px-3 ${place.tab === "settings" ? "bg-white/10 text-white" : "text-white/80 hover:text-white"}`}
            >
              <svg aria-hidden viewBox="0 0 24 24" className="h-4 w-4 shrink-0" fill="none" stroke="currentColor" strokeWidth="1.8">
                <circle cx="12" cy="8" r="4" />
                <path d="M4 20c1.5-4 4.5-6 8-6s6.5 2 8 6" strokeLinecap="round" />
              </svg>
              {/* In a narrow window a long name is shortened; the link keeps it whole as its name. */}
              <span className="min-w-0 max-w-[12rem] truncate">{label}</span>
            </AppLink>
          )}
        </div>
      </div>
    </header>
  );
}
