// Encrypted track links, the people a track is shared with, and tracks shared with this user.
// Changing who may listen is followed by a grant-wrapping run, so new people get the file key.
import { getBackendClient } from "../backend";
import { deleteTrackShareRow, loadPendingShareIds, loadSharedWithMe, loadTrackShareNotifications, type TrackShareNotification } from "../data/sharing";
import { runGrantSync } from "../keys/grantSync";
import { site, type TrackLinkBody, type TrackPeople } from "../site";

export type Expiry = "never" | "24h" | "7d" | "30d";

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

export const linkBody = (options: TrackLinkOptions): TrackLinkBody => ({
  allow_download: options.allowDownload,
  pin: options.pin,
  ...(options.expiry !== undefined ? { expires_in: options.expiry } : {}),
});

export async function getTrackLink(trackId: string): Promise<TrackPeople> {
  const body = await site.getTrackLink(trackId);
  void runGrantSync().catch(() => {});
  return { share: body.share ?? null, people: Array.isArray(body.people) ? body.people : [] };
}

export const createTrackLink = (trackId: string, options: TrackLinkOptions) => site.createTrackLink(trackId, linkBody(options));
export const updateTrackLink = (trackId: string, options: TrackLinkOptions) => site.updateTrackLink(trackId, linkBody(options));
export const regenerateTrackLink = (trackId: string) => site.regenerateTrackLink(trackId);
export const deleteTrackLink = (trackId: string) => site.deleteTrackLink(trackId);
export const removeTrackPerson = (trackId: string, userId: string) => site.removeTrackPerson(trackId, userId);

export async function addTrackPerson(trackId: string, username: string): Promise<void> {
  await site.addTrackPerson(trackId, username);
  await runGrantSync().catch(() => {});
}

export async function getSharedWithMe(): Promise<unknown[]> {
  return loadSharedWithMe(getBackendClient());
}

// The newest notification of each track share that still waits for the user's answer.
export async function getPendingTrackShares(): Promise<PendingTrackShare[]> {
  const client = getBackendClient();
  const newest = new Map<string, TrackShareNotification>();
  for (const row of await loadTrackShareNotifications(client)) {
    const shareId = row.metadata?.track_share_id;
    if (typeof shareId === "string" && !newest.has(shareId)) newest.set(shareId, row);
  }
  if (newest.size === 0) return [];
  return (await loadPendingShareIds(client, [...newest.keys()])).map((id) => {
    const n = newest.get(id)!;
    return { share_id: id, notification_id: n.id, title: n.title, body: n.body, created_at: n.created_at };
  });
}

export const respondToTrackShare = (share: PendingTrackShare, action: "accept" | "decline") =>
  site.answerTrackShare(share.share_id, action, share.notification_id);

export async function deleteTrackShare(shareId: string): Promise<void> {
  await deleteTrackShareRow(getBackendClient(), shareId);
}
