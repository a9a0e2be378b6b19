import { describe, expect, it } from "vitest";
import { notificationLink, type NotificationRecord } from "./notifications";

const n = (type: string, metadata: Record<string, unknown>) => ({ id: "n", user_id: "u", type, title: "", body: null, metadata, read: false, created_at: "" }) as NotificationRecord;

describe("notification items", () => {
  it.each([
    [n("access_approved", { playlist_share_token: "a b", track_id: "t" }), "/playlist-share/a%20b"],
    [n("access_approved", { encrypted: true, track_id: "t" }), null],
    [n("access_approved", { track_id: "t/1" }), "/tracks/t%2F1"],
    [n("share_opened", { track_id: "t" }), "/tracks/t"],
    [n("track_shared", { track_id: "t" }), null],
    [n("access_request", { track_id: "t" }), null],
    [n("share_opened", {}), null],
  ])("%j links to %j", (item, href) => {
    expect(notificationLink(item)).toBe(href);
  });
});
