// Encrypted track links, the people a track is shared with, and tracks shared with this user.
// Changing who may listen is followed by a grant-wrapping run, so new people get the file key.
import { getBackendClient } from "../backend";
import { runGrantSync } from "../keys/grantSync";
import { apiJson, seg } from "./api";

export type Expiry = "never" | "24h" | "7d" | "30d";

export interface TrackLink {
  url: string;
  view_count: number;
  allow_download: boolean;
  pin: string | null;
  expires_at: string | null;
}

export interface TrackPerson {
  user_id: string;
  username: string | null;
  display_name: string | null;
  avatar_url: string | null;
  source?: string;
}

export interface TrackLinkOptions {
  allowDownload: boolean;
  pin: string | null;
  expiry?: Expiry;
}

export interface PendingTrackShare {
  share_id: string;
  notification_id: string;
  title: string;
  body: string;
  created_at: string;
}

const linkPath = (trackId: string) => `/api/tracks/${seg(trackId)}/link`;

export const linkBody = (options: TrackLinkOptions) => ({
  allow_download: options.allowDownload,
  pin: options.pin,
  ...(options.expiry !== undefined ? { expires_in: options.expiry } : {}),
});

export async function getTrackLink(trackId: string): Promise<{ share: TrackLink | null; people: TrackPerson[] }> {
  const body = await apiJson<{ share?: TrackLink | null; people?: TrackPerson[] }>(linkPath(trackId));
  void runGrantSync().catch(() => {});
  return { share: body.share ?? null, people: Array.isArray(body.people) ? body.people : [] };
}

export async function createTrackLink(trackId: string, options: TrackLinkOptions): Promise<void> {
  await apiJson(linkPath(trackId), "POST", linkBody(options));
}

export async function updateTrackLink(trackId: string, options: TrackLinkOptions): Promise<void> {
  await apiJson(linkPath(trackId), "PATCH", linkBody(options));
}

export async function regenerateTrackLink(trackId: string): Promise<void> {
  await apiJson(`${linkPath(trackId)}/regenerate`, "POST");
}

export async function deleteTrackLink(trackId: string): Promise<void> {
  await apiJson(linkPath(trackId), "DELETE");
}

export async function addTrackPerson(trackId: string, username: string): Promise<void> {
  await apiJson(`/api/tracks/${seg(trackId)}/people`, "POST", { username });
  await runGrantSync().catch(() => {});
}

export async function removeTrackPerson(trackId: string, userId: string): Promise<void> {
  await apiJson(`/api/tracks/${seg(trackId)}/people/${seg(userId)}`, "DELETE");
}

export async function getSharedWithMe(): Promise<unknown[]> {
  const { data, error } = await getBackendClient().rpc("get_tracks_shared_with_me");
  if (error) throw new Error(error.message);
  return Array.isArray(data) ? data : [];
}

interface NotificationRow {
  id: string;
  title: string;
  body: string;
  metadata: { track_share_id?: string } | null;
  created_at: string;
}

export async function getPendingTrackShares(): Promise<PendingTrackShare[]> {
  const client = getBackendClient();
  const { data, error } = await client
    .from("notifications")
    .select("id, title, body, metadata, created_at")
    .eq("type", "track_shared")
    .order("created_at", { ascending: false })
    .limit(50);
  if (error) throw new Error(error.message);
  const newest = new Map<string, NotificationRow>();
  for (const row of (data ?? []) as NotificationRow[]) {
    const shareId = row.metadata?.track_share_id;
    if (typeof shareId === "string" && !newest.has(shareId)) newest.set(shareId, row);
  }
  if (newest.size === 0) return [];
  const pending = await client.from("track_user_shares").select("id").in("id", [...newest.keys()]).eq("status", "pending");
  if (pending.error) throw new Error(pending.error.message);
  return ((pending.data ?? []) as { id: string }[]).map(({ id }) => {
    const n = newest.get(id)!;
    return { share_id: id, notification_id: n.id, title: n.title, body: n.body, created_at: n.created_at };
  });
}

export async function respondToTrackShare(share: PendingTrackShare, action: "accept" | "decline"): Promise<void> {
  await apiJson(`/api/track-shares/${seg(share.share_id)}`, "POST", { action, notification_id: share.notification_id });
}

export async function deleteTrackShare(shareId: string): Promise<void> {
  const { error } = await getBackendClient().from("track_user_shares").delete().eq("id", shareId);
  if (error) throw new Error(error.message);
}
