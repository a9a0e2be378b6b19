// The playlist's realtime channel: every change of its row or of its track rows.
import type { RealtimeChannel, SupabaseClient } from "@supabase/supabase-js";

// One reorder renumbers many rows at once: the changes of a burst end in one call.
export const realtimeQuietMs = 150;

type ChannelClient = Pick<SupabaseClient, "channel" | "removeChannel">;

export function watchPlaylist(client: ChannelClient, id: string, onChange: () => void, quietMs = realtimeQuietMs): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const changed = () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      onChange();
    }, quietMs);
  };
  const channel: RealtimeChannel = client
    .channel(`playlist:${id}`)
    .on("postgres_changes", { event: "*", schema: "public", table: "playlist_tracks", filter: `playlist_id=eq.${id}` }, changed)
    .on("postgres_changes", { event: "*", schema: "public", table: "playlists", filter: `id=eq.${id}` }, changed)
    .subscribe();
  return () => {
    if (timer !== null) clearTimeout(timer);
    void client.removeChannel(channel);
  };
}
