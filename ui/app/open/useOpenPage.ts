"use client";
import { useCallback, useEffect, useRef, useState } from "react";
import { getBackendClient } from "@/lib/backend";
import { loadPlaylistIsMine, loadTrackExists } from "@/lib/data/sharing";
import { useRouter, useSearchParams } from "@/lib/router";
import { route, type Href } from "@/lib/routes";
import { siteOrigin } from "@/lib/settings";
import { coverUrl } from "@/lib/trackFacts";
import { isSiteError, site, type SharedPlaylistView, type SharedTrackView, type ShareKind } from "@/lib/site";
import { text } from "./text";

export const pollEveryMs = 5_000;

export interface LinkInfo {
  title: string;
  subtitle: string | null;
  cover: string | null;
  isPrivate: boolean;
  hasPin: boolean;
  approved: boolean;
}

export type PageState =
  | { name: "idle" | "working" | "requested" | "approved-shared" }
  | { name: "error"; message: string }
  | { name: "saved"; target: Href };

const hasPath = (value: unknown) => typeof value === "string";

export function linkInfo(kind: ShareKind, answer: SharedTrackView | SharedPlaylistView): LinkInfo {
  if (kind === "share") {
    const { track } = answer as SharedTrackView;
    return {
      title: track?.title || text.untitled,
      subtitle: track?.artist || null,
      cover: coverUrl(track?.cover_art_path),
      isPrivate: answer.is_private === true,
      hasPin: answer.has_pin === true,
      approved: hasPath(track?.storage_path),
    };
  }
  const { playlist, tracks } = answer as SharedPlaylistView;
  const owner = playlist?.owner?.display_name || (playlist?.owner?.username ? `@${playlist.owner.username}` : null);
  const count = text.trackCount(playlist?.track_count ?? 0);
  return {
    title: playlist?.name || text.untitledPlaylist,
    subtitle: owner ? `${owner} · ${count}` : count,
    cover: coverUrl(playlist?.cover_art_path),
    isPrivate: answer.is_private === true,
    hasPin: answer.has_pin === true,
    approved: Array.isArray(tracks) && tracks.some((t) => hasPath(t?.storage_path)),
  };
}

// The text of a failed site request: its own error, else the status; unreachable has its own.
function failure(reason: unknown, unreachable: string): string {
  if (!isSiteError(reason) || reason.status === 0) return unreachable;
  return reason.serverMessage ?? text.failedWithStatus(reason.status);
}

export function useOpenPage() {
  const router = useRouter();
  const params = useSearchParams();
  const shareToken = params?.get("share") ?? null;
  const playlistToken = params?.get("playlist-share") ?? null;
  const trackId = params?.get("p") ?? null;
  const kind: ShareKind | null = shareToken !== null ? "share" : playlistToken !== null ? "playlist-share" : null;
  const token = shareToken ?? playlistToken;

  const [info, setInfo] = useState<LinkInfo | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [state, setState] = useState<PageState>({ name: "idle" });
  const [pin, setPin] = useState("");
  const generation = useRef(0);
  const requestRef = useRef<() => Promise<void>>(async () => {});

  const webAddress = trackId !== null ? `${siteOrigin}/p/${encodeURIComponent(trackId)}` : kind && token !== null ? `${siteOrigin}/${kind}/${encodeURIComponent(token)}` : siteOrigin;

  useEffect(() => {
    if (trackId === null || kind) return;
    let current = true;
    void loadTrackExists(getBackendClient(), trackId)
      .catch(() => false)
      .then((readable) => {
        if (!current) return;
        if (readable) router.replace(route("/track", { id: trackId }));
        else setNotice(text.opensInBrowser);
      });
    return () => {
      current = false;
    };
  }, [trackId, kind, router]);

  useEffect(() => {
    if (!kind || token === null) return;
    const mine = ++generation.current;
    const current = () => mine === generation.current;
    setInfo(null);
    setNotice(null);
    setState({ name: "idle" });
    void (async () => {
      let answer: SharedTrackView | SharedPlaylistView;
      try {
        answer = kind === "share" ? await site.getShare(token) : await site.getPlaylistShare(token);
      } catch (reason) {
        if (current()) setNotice(failure(reason, text.unreachableLoad));
        return;
      }
      if (!current()) return;
      if (kind === "playlist-share") {
        const playlistId = (answer as SharedPlaylistView).playlist?.id;
        if (playlistId && (await ownsOrCollaborates(playlistId))) {
          if (current()) router.replace(route("/playlist", { id: playlistId }));
          return;
        }
      }
      const shown = linkInfo(kind, answer);
      if (!current()) return;
      setInfo(shown);
      if (shown.isPrivate && !shown.approved) {
        const status = await site.accessStatus(kind, token).then((a) => a.status, () => null);
        if (!current()) return;
        if (status === "pending") setState({ name: "requested" });
        if (status === "approved") setInfo({ ...shown, approved: true });
      }
    })();
  }, [kind, token, router]);

  const save = useCallback(
    async (fromApproval: boolean): Promise<void> => {
      if (!kind || token === null) return;
      const mine = generation.current;
      setState({ name: "working" });
      try {
        const answer = await site.saveShare(kind, token);
        if (mine !== generation.current) return;
        router.refresh();
        const playlistId = kind === "playlist-share" ? answer.playlist_id : undefined;
        setState({ name: "saved", target: playlistId ? route("/playlist", { id: playlistId }) : "/tracks" });
      } catch (reason) {
        if (mine !== generation.current) return;
        const encrypted = isSiteError(reason) && reason.code === "encrypted";
        if (encrypted && fromApproval) {
          router.refresh();
          setState({ name: "approved-shared" });
        } else if ((encrypted || isSiteError(reason, 403)) && !fromApproval) {
          await requestRef.current();
        } else {
          // Also a save that still refuses right after an approval: asking again would loop.
          setState({ name: "error", message: failure(reason, text.unreachable) });
        }
      }
    },
    [kind, token, router],
  );

  const approvedNow = useCallback(() => {
    setInfo((shown) => (shown ? { ...shown, approved: true } : shown));
    void save(true);
  }, [save]);

  const requestAccess = useCallback(async (): Promise<void> => {
    if (!kind || token === null) return;
    const mine = generation.current;
    setState({ name: "working" });
    try {
      const answer = await site.requestAccess(kind, token, pin || undefined);
      if (mine !== generation.current) return;
      if (answer.status === "approved") approvedNow();
      else setState({ name: "requested" });
    } catch (reason) {
      if (mine === generation.current) setState({ name: "error", message: failure(reason, text.unreachable) });
    }
  }, [kind, token, pin, approvedNow]);
  requestRef.current = requestAccess;

  useEffect(() => {
    if (state.name !== "requested" || !kind || token === null) return;
    const timer = setInterval(() => {
      void site.accessStatus(kind, token).then(
        ({ status }) => {
          if (status === "approved") {
            clearInterval(timer);
            approvedNow();
          } else if (status === "denied") {
            clearInterval(timer);
            setState({ name: "error", message: text.declined });
          }
        },
        () => {},
      );
    }, pollEveryMs);
    return () => clearInterval(timer);
  }, [state.name, kind, token, approvedNow]);

  const back = () => {
    if (window.history.length > 1) router.back();
    else router.push("/home");
  };

  return { kind, trackId, info, notice, state, pin, setPin, webAddress, requestAccess, save: () => void save(false), back, go: router.push };
}

async function ownsOrCollaborates(playlistId: string): Promise<boolean> {
  const client = getBackendClient();
  const { data } = await client.auth.getSession();
  const userId = data.session?.user.id;
  if (!userId) return false;
  return loadPlaylistIsMine(client, playlistId, userId).catch(() => false);
}
