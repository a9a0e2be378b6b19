// The notifications of the header's menu: what each one links to and the actions the
// site takes for it. Tokens and ids from a notification are encoded before they enter a path.
import { siteLink, type SiteLink } from "./routes";
import { site, type NotificationRecord, type ShareKind } from "./site";

export type { NotificationRecord };

export const unreadCount = (list: NotificationRecord[]) => list.filter((n) => !n.read).length;

export const badgeText = (count: number) => (count > 9 ? "9+" : String(count));

// Opening the panel reads everything but access requests: those stay unread until handled.
export const idsToMarkRead = (list: NotificationRecord[]) => list.filter((n) => !n.read && n.type !== "access_request").map((n) => n.id);

export function notificationLink(n: NotificationRecord): SiteLink | null {
  const m = n.metadata ?? {};
  if (n.type === "access_approved" && typeof m.playlist_share_token === "string") {
    return siteLink(`/playlist-share/${encodeURIComponent(m.playlist_share_token)}`);
  }
  const ownLink = n.type === "access_request" || n.type === "track_shared" || (n.type === "access_approved" && m.encrypted === true);
  if (!ownLink && typeof m.track_id === "string" && m.track_id !== "") return siteLink(`/tracks/${encodeURIComponent(m.track_id)}`);
  return null;
}

// Where an access request is decided, or null when the notification lacks what it needs.
export function accessRequestTarget(n: NotificationRecord): { kind: ShareKind; token: string; requestId: string } | null {
  const m = n.metadata ?? {};
  const playlist = m.object_type === "playlist";
  const token = playlist ? m.playlist_share_token : m.share_token;
  if (typeof token !== "string" || token === "" || typeof m.access_request_id !== "string") return null;
  return { kind: playlist ? "playlist-share" : "share", token, requestId: m.access_request_id };
}

export async function loadNotifications(): Promise<NotificationRecord[] | null> {
  try {
    const { notifications } = await site.listNotifications();
    return Array.isArray(notifications) ? notifications : [];
  } catch {
    return null;
  }
}
