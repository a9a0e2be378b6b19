// Backend reads and writes of sharing: who may open what, tracks shared with the user, and the
// pending track shares behind its notifications.
import type { SupabaseClient } from "@supabase/supabase-js";
import { site, type ShareSummary } from "../site";
import { rowOf, rowsOf, type BackendAnswer } from "./answer";

// Whether the user can read the track row (own, public or shared).
export async function loadTrackExists(client: SupabaseClient, trackId: string): Promise<boolean> {
  const answer = await client.from("tracks").select("id").eq("id", trackId).maybeSingle();
  return rowOf(answer as BackendAnswer<{ id: string }>) !== null;
}

// Whether the playlist is the user's own or one the user collaborates on.
export async function loadPlaylistIsMine(client: SupabaseClient, playlistId: string, userId: string): Promise<boolean> {
  const own = await client.from("playlists").select("id").eq("id", playlistId).eq("user_id", userId).maybeSingle();
  if (rowOf(own as BackendAnswer<{ id: string }>)) return true;
  const shared = await client.from("playlist_collaborators").select("playlist_id").eq("playlist_id", playlistId).eq("user_id", userId).maybeSingle();
  return rowOf(shared as BackendAnswer<{ playlist_id: string }>) !== null;
}

export interface TrackShareNotification {
  id: string;
  title: string;
  body: string;
  metadata: { track_share_id?: string } | null;
  created_at: string;
}

export async function loadTrackShareNotifications(client: SupabaseClient): Promise<TrackShareNotification[]> {
  const answer = await client
    .from("notifications")
    .select("id, title, body, metadata, created_at")
    .eq("type", "track_shared")
    .order("created_at", { ascending: false })
    .limit(50);
  return rowsOf(answer as BackendAnswer<TrackShareNotification[]>);
}

export async function loadPendingShareIds(client: SupabaseClient, shareIds: string[]): Promise<string[]> {
  const answer = await client.from("track_user_shares").select("id").in("id", shareIds).eq("status", "pending");
  return rowsOf(answer as BackendAnswer<{ id: string }[]>).map((r) => r.id);
}

export async function loadSharedWithMe(client: SupabaseClient): Promise<unknown[]> {
  const answer = await client.rpc("get_tracks_shared_with_me");
  return rowsOf(answer as BackendAnswer<unknown[]>);
}

export async function deleteTrackShareRow(client: SupabaseClient, shareId: string): Promise<void> {
  const { error } = await client.from("track_user_shares").delete().eq("id", shareId);
  if (error) throw new Error(error.message);
}

// Every link the user has sent out, from the web site.
export async function loadMyShares(): Promise<ShareSummary[]> {
  const { shares } = await site.listMyShares();
  return Array.isArray(shares) ? shares : [];
}
