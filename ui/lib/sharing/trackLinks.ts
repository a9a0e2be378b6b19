// Stand-in until the sharing pages land: what others shared with the signed-in user, the shares
// they hold and the ones awaiting an answer.
import { getBackendClient } from "@/lib/backend";
import { site } from "@/lib/site";

export interface PendingTrackShare {
  share_id: string;
  notification_id: string;
  title: string;
  body: string | null;
  created_at: string;
}

export async function getSharedWithMe(): Promise<unknown[]> {
  const { data, error } = await getBackendClient().rpc("get_tracks_shared_with_me");
  if (error) throw new Error(error.message);
  return (data as unknown[] | null) ?? [];
}

interface ShareNotice {
  id: string;
  title: string;
  body: string | null;
  metadata: { track_share_id?: string } | null;
  created_at: string;
}

export async function getPendingTrackShares(): Promise<PendingTrackShare[]> {
  const client = getBackendClient();
  const notices = await client
    .from("notifications")
    .select("id, title, body, metadata, created_at")
    .eq("type", "track_shared")
    .order("created_at", { ascending: false })
    .limit(50);
  if (notices.error) throw new Error(notices.error.message);
  const newest = new Map<string, ShareNotice>();
  for (const n of (notices.data as ShareNotice[] | null) ?? []) {
    const shareId = n.metadata?.track_share_id;
    if (shareId && !newest.has(shareId)) newest.set(shareId, n);
  }
  if (newest.size === 0) return [];
  const pending = await client.from("track_user_shares").select("id").in("id", [...newest.keys()]).eq("status", "pending");
  if (pending.error) throw new Error(pending.error.message);
  return ((pending.data as { id: string }[] | null) ?? []).map(({ id }) => {
    const n = newest.get(id)!;
    return { share_id: id, notification_id: n.id, title: n.title, body: n.body, created_at: n.created_at };
  });
}

// Texts for the user: the site's error, else its own fallbacks for an unsent or refused request.
export async function respondToTrackShare(share: PendingTrackShare, action: "accept" | "decline"): Promise<void> {
  await site.answerTrackShare(share.share_id, action, share.notification_id);
}

export async function deleteTrackShare(shareId: string): Promise<void> {
  const { error } = await getBackendClient().from("track_user_shares").delete().eq("id", shareId);
  if (error) throw new Error(error.message);
}
