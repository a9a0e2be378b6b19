"use client";
import { useCallback, useEffect, useState } from "react";
import { getBackendClient } from "@/lib/backend";
import { accessRequestTarget, idsToMarkRead, loadNotifications, unreadCount, type NotificationRecord } from "@/lib/notifications";
import { useRouter } from "@/lib/router";
import { site } from "@/lib/site";
import { failureText } from "@/lib/sharing/api";
import { text } from "./text";

export const notificationsEveryMs = 10_000;

export type ActionStatus = "saving" | "saved" | "accepted" | "declined" | { error: string };

export function useNotifications() {
  const router = useRouter();
  const [list, setList] = useState<NotificationRecord[]>([]);
  const [loading, setLoading] = useState(true);
  const [open, setOpen] = useState(false);
  const [statuses, setStatuses] = useState<Record<string, ActionStatus>>({});

  // Loads overlap (timer, focus, visibility, realtime); whichever answer arrives last wins. A
  // failed load keeps the list.
  const load = useCallback(async () => {
    const loaded = await loadNotifications();
    if (loaded) setList(loaded);
    setLoading(false);
  }, []);

  useEffect(() => {
    void load();
    const timer = setInterval(() => void load(), notificationsEveryMs);
    const onFocus = () => void load();
    const onVisible = () => document.visibilityState === "visible" && void load();
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [load]);

  useEffect(() => {
    const client = getBackendClient();
    let channel: ReturnType<typeof client.channel> | null = null;
    let current = true;
    void client.auth.getUser().then(({ data }) => {
      const userId = data.user?.id;
      if (!current || !userId) return;
      channel = client
        .channel(`notifications:${userId}`)
        .on("postgres_changes", { event: "INSERT", schema: "public", table: "notifications", filter: `user_id=eq.${userId}` }, () => void load())
        .subscribe();
    });
    return () => {
      current = false;
      if (channel) void client.removeChannel(channel);
    };
  }, [load]);

  const setStatus = (id: string, status: ActionStatus) => setStatuses((all) => ({ ...all, [id]: status }));

  const toggle = async () => {
    const opening = !open;
    setOpen(opening);
    if (!opening) return;
    const ids = idsToMarkRead(list);
    if (ids.length === 0) return;
    try {
      await site.markNotificationsRead(ids);
      setList((all) => all.map((n) => (ids.includes(n.id) ? { ...n, read: true } : n)));
    } catch {
      // They stay unread and are sent again next time.
    }
  };

  const clearAll = async () => {
    try {
      await site.markNotificationsRead();
      setList((all) => all.map((n) => ({ ...n, read: true })));
    } catch {
      // Nothing changes.
    }
  };

  const savePlaylist = async (n: NotificationRecord, playlistId: string) => {
    setStatus(n.id, "saving");
    try {
      await site.savePlaylist(playlistId);
      setStatus(n.id, "saved");
      router.refresh();
    } catch (reason) {
      setStatus(n.id, { error: failureText(reason, text.couldNotSave) });
    }
  };

  const answerShare = async (n: NotificationRecord, shareId: string, action: "accept" | "decline") => {
    setStatus(n.id, "saving");
    try {
      await site.answerTrackShare(shareId, action, n.id);
      setStatus(n.id, action === "accept" ? "accepted" : "declined");
      if (action === "accept") router.refresh();
    } catch (reason) {
      setStatus(n.id, { error: failureText(reason, text.wentWrong) });
    }
  };

  // The request leaves the list at once; a decision the site refuses puts it back on top.
  const decide = async (n: NotificationRecord, action: "approve" | "deny") => {
    const target = accessRequestTarget(n);
    if (!target) return;
    setList((all) => all.filter((other) => other.id !== n.id));
    let refused = false;
    try {
      await site.answerAccessRequest(target.kind, target.token, { request_id: target.requestId, action, notification_id: n.id });
    } catch {
      refused = true;
    }
    await load();
    if (refused) setList((all) => [n, ...all.filter((other) => other.id !== n.id)]);
  };

  return { list, loading, open, setOpen, toggle, clearAll, unread: unreadCount(list), statuses, savePlaylist, answerShare, decide };
}
