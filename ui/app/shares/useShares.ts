"use client";
import { useEffect, useState } from "react";
import { useCachedQuery } from "@/lib/cache";
import { loadMyShares } from "@/lib/data/sharing";
import { siteOrigin } from "@/lib/settings";
import { failureText, messageOf } from "@/lib/sharing/api";
import { site, type ShareSummary } from "@/lib/site";
import { text } from "./text";

export type Filter = "all" | "active" | "expired";

export const isExpired = (s: ShareSummary, now = Date.now()) => s.expires_at !== null && Date.parse(s.expires_at) <= now;

export function filterShares(shares: ShareSummary[], filter: Filter, now = Date.now()): ShareSummary[] {
  if (filter === "all") return shares;
  return shares.filter((s) => isExpired(s, now) === (filter === "expired"));
}

export function expiryText(expiresAt: string | null, now = Date.now()): string | null {
  if (!expiresAt) return null;
  const left = Date.parse(expiresAt) - now;
  if (left <= 0) return text.expired;
  const hours = Math.floor(left / 3_600_000);
  return hours < 24 ? text.expiresInHours(hours) : text.expiresInDays(Math.floor(hours / 24));
}

export const shareAddress = (s: ShareSummary) =>
  `${siteOrigin}/${s.kind === "playlist" ? "playlist-share" : "share"}/${encodeURIComponent(s.token)}`;

export function useShares() {
  const query = useCachedQuery("shares", () => loadMyShares());
  const [shares, setShares] = useState<ShareSummary[] | null>(null);
  const [filter, setFilter] = useState<Filter>("all");
  const [revoking, setRevoking] = useState<string | null>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  // The page keeps its own copy; a revoke changes only that.
  useEffect(() => {
    if (query.data) setShares(query.data);
  }, [query.data]);

  const copy = async (s: ShareSummary) => {
    await navigator.clipboard?.writeText(shareAddress(s)).catch(() => {});
    setCopied(s.id);
    setTimeout(() => setCopied((c) => (c === s.id ? null : c)), 2_000);
  };

  // A row leaves the list only once the site has revoked its link; a refusal is shown.
  const revoke = async (s: ShareSummary) => {
    setRevoking(s.id);
    setError(null);
    try {
      if (s.kind === "playlist") await site.deletePlaylistLink(s.object_id);
      else await site.deleteShare(s.token);
      setShares((all) => (all ?? []).filter((other) => other.id !== s.id));
    } catch (reason) {
      setError(failureText(reason, messageOf(reason)));
    } finally {
      setRevoking(null);
    }
  };

  const all = shares ?? [];
  return {
    shares: all,
    loaded: shares !== null,
    loadFailed: shares === null && query.error !== null,
    filter,
    setFilter,
    shown: filterShares(all, filter),
    counts: { all: all.length, active: filterShares(all, "active").length, expired: filterShares(all, "expired").length },
    revoking,
    revoke,
    copied,
    copy,
    error,
  };
}
