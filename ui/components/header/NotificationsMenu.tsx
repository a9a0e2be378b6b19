"use client";
import { useEffect, useRef, type ReactNode } from "react";
import { momentText } from "@/lib/dates";
import { badgeText, notificationLink, type NotificationRecord } from "@/lib/notifications";
import { AppLink } from "@/lib/router";
import { route } from "@/lib/routes";
import { text } from "./text";
import { useNotifications, type ActionStatus } from "./useNotifications";
import { BellGlyph, CheckGlyph2, DiscGlyph, DownloadGlyph, EyeGlyph, HeadphonesGlyph, KeyGlyph } from "@/components/library/icons";

// Drawn glyphs, not emoji: a system without an emoji font draws those as empty boxes.
const icons: Record<string, (p: { className?: string }) => ReactNode> = {
  access_request: KeyGlyph,
  access_approved: CheckGlyph2,
  track_shared: HeadphonesGlyph,
  playlist_shared: DiscGlyph,
  share_opened: EyeGlyph,
  share_downloaded: DownloadGlyph,
};

function Icon({ n }: { n: NotificationRecord }) {
  const avatar = n.type === "access_request" ? n.metadata?.requester_avatar_url : null;
  if (typeof avatar === "string" && avatar !== "") return <img src={avatar} alt="" className="h-8 w-8 rounded-full object-cover" />;
  return (
    <span aria-hidden className="flex h-8 w-8 items-center justify-center rounded-full bg-white/10 text-sm">
      {(icons[n.type] ?? BellGlyph)({ className: "h-4 w-4" })}
    </span>
  );
}

const small = "rounded-full px-3 py-1 text-xs font-medium transition disabled:opacity-50";

function StatusLine({ status, done }: { status: ActionStatus | undefined; done: Record<string, string> }) {
  if (!status || status === "saving") return null;
  if (typeof status === "object") return <p className="mt-1 text-xs text-red-300">{status.error}</p>;
  return <p className="mt-1 text-xs text-emerald-300">{done[status]}</p>;
}

export default function NotificationsMenu() {
  const menu = useNotifications();
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!menu.open) return;
    const onPress = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) menu.setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [menu.open, menu.setOpen]);

  const actions = (n: NotificationRecord): ReactNode => {
    const m = n.metadata ?? {};
    const status = menu.statuses[n.id];
    const busy = status === "saving";
    if (n.type === "playlist_shared" && typeof m.playlist_id === "string") {
      const playlistId = m.playlist_id;
      return (
        <>
          <div className="mt-2 flex items-center gap-2">
            <button type="button" className={`${small} bg-white text-black`} disabled={busy || status === "saved"} onClick={() => void menu.savePlaylist(n, playlistId)}>
              {busy ? text.saving : text.saveToLibrary}
            </button>
            <AppLink href={route("/playlist", { id: playlistId })} className="text-xs text-white/60 hover:text-white" onClick={() => menu.setOpen(false)}>
              {text.view}
            </AppLink>
          </div>
          <StatusLine status={status} done={{ saved: text.saved }} />
        </>
      );
    }
    if (n.type === "track_shared" && typeof m.track_share_id === "string") {
      const shareId = m.track_share_id;
      const answered = status === "accepted" || status === "declined";
      return (
        <>
          {!answered && (
            <div className="mt-2 flex gap-2">
              <button type="button" className={`${small} bg-white text-black`} disabled={busy} onClick={() => void menu.answerShare(n, shareId, "accept")}>
                {text.accept}
              </button>
              <button type="button" className={`${small} bg-white/10 text-white`} disabled={busy} onClick={() => void menu.answerShare(n, shareId, "decline")}>
                {text.decline}
              </button>
            </div>
          )}
          <StatusLine status={status} done={{ accepted: text.accepted, declined: text.declined }} />
        </>
      );
    }
    if (n.type === "access_request" && !n.read) {
      return (
        <div className="mt-2 flex gap-2">
          <button type="button" className={`${small} bg-white text-black`} onClick={() => void menu.decide(n, "approve")}>
            {text.approve}
          </button>
          <button type="button" className={`${small} bg-white/10 text-white`} onClick={() => void menu.decide(n, "deny")}>
            {text.deny}
          </button>
        </div>
      );
    }
    return null;
  };

  const item = (n: NotificationRecord) => {
    const href = notificationLink(n);
    const content = (
      <div className="flex gap-3">
        <Icon n={n} />
        <div className="min-w-0 flex-1">
          <p className={`text-sm ${n.read ? "text-white/50" : "font-medium text-white"}`}>{n.title}</p>
          {n.body && <p className="truncate text-xs text-white/50">{n.body}</p>}
          <p className="mt-0.5 text-[11px] text-white/55">{momentText(n.created_at)}</p>
        </div>
        {!n.read && <span aria-label="unread" className="mt-1.5 h-2 w-2 shrink-0 rounded-full bg-sky-400" />}
      </div>
    );
    return (
      <li key={n.id} className="border-b border-white/5 px-4 py-3 last:border-0">
        {href ? (
          <AppLink href={href} onClick={() => menu.setOpen(false)} className="block">
            {content}
          </AppLink>
        ) : (
          content
        )}
        <div className="pl-11">{actions(n)}</div>
      </li>
    );
  };

  return (
    <div ref={root} className="relative">
      <button
        type="button"
        aria-label={text.bell}
        onClick={() => void menu.toggle()}
        className="relative flex h-9 w-9 items-center justify-center rounded-full text-white/70 transition hover:bg-white/10 hover:text-white"
      >
        <svg aria-hidden viewBox="0 0 24 24" className="h-5 w-5" fill="none" stroke="currentColor" strokeWidth="1.8">
          <path d="M6 16V11a6 6 0 1 1 12 0v5l1.5 2h-15L6 16Z" strokeLinejoin="round" />
          <path d="M10 20a2 2 0 0 0 4 0" strokeLinecap="round" />
        </svg>
        {menu.unread > 0 && (
          <span className="absolute -right-0.5 -top-0.5 min-w-[18px] rounded-full bg-red-600 px-1 text-center text-[10px] font-semibold leading-[18px] text-white">
            {badgeText(menu.unread)}
          </span>
        )}
      </button>
      {menu.open && (
        <div className="absolute right-0 top-11 z-50 w-80 overflow-hidden rounded-2xl border border-white/10 bg-neutral-900 shadow-2xl">
          <div className="flex items-center justify-between border-b border-white/10 px-4 py-3">
            <h2 className="text-sm font-semibold text-white">{text.panelTitle}</h2>
            {menu.list.length > 0 ? (
              <button type="button" className="text-xs text-white/60 hover:text-white" onClick={() => void menu.clearAll()}>
                {text.clearAll}
              </button>
            ) : (
              <span className="text-xs text-white/55">{text.caughtUp}</span>
            )}
          </div>
          {menu.list.length === 0 ? (
            <p className="px-4 py-6 text-center text-sm text-white/50">{menu.loading ? text.loading : text.empty}</p>
          ) : (
            <ul className="max-h-80 overflow-y-auto">{menu.list.map(item)}</ul>
          )}
        </div>
      )}
    </div>
  );
}
