"use client";
import { useCallback, useEffect, useRef, useState } from "react";
import { saveBlobAs, saveDecryptedAs } from "@/components/library/download";
import { downloadName, objectExtension } from "@/components/library/format";
import { coverUrl, isEncrypted, webPlayablePath } from "@/lib/trackFacts";
import { openForPlayback } from "@/lib/trackAccess";
import { getBackendClient } from "@/lib/backend";
import { useCachedQuery } from "@/lib/cache";
import { loadTrack, type DetailTrack } from "@/lib/data/library";
import { useRouter, useSearchParams } from "@/lib/router";
import { isSiteError, site, type FeedbackComment, type TrackVersion } from "@/lib/site";
import { readAudioInfo } from "./audioInfo";
import { digitsOnly, editBody, initialFields, pathExtension, type Fields } from "./rules";
import { text } from "./text";
import { ask, askText } from "@/components/ask";

const serverText = (failure: unknown, fallback: string) => (isSiteError(failure) && failure.serverMessage) || fallback;

export function useTrackQuery() {
  const id = useSearchParams()?.get("id") ?? "";
  // Wrapped, so that a missing track (null) is told apart from an answer not yet known.
  const query = useCachedQuery("track", async (client, user) => ({ track: id ? await loadTrack(client, user, id) : null }), [id]);
  return { id, query };
}

async function currentUserId(): Promise<string | null> {
  const { data } = await getBackendClient().auth.getUser();
  return data.user?.id ?? null;
}

export function useTrackEditor(track: DetailTrack) {
  const router = useRouter();
  const [fields, setFields] = useState<Fields>(() => initialFields(track));
  const [preview, setPreview] = useState<string | null>(() => coverUrl(track.cover_art_path));
  const [coverPath, setCoverPath] = useState<string | null>(track.cover_art_path);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [busy, setBusy] = useState({ save: false, delete: false, download: false, cover: false, removeCover: false, version: false });
  const [versions, setVersions] = useState<TrackVersion[]>([]);
  const [versionsLoading, setVersionsLoading] = useState(true);
  const [activating, setActivating] = useState<string | null>(null);
  const mounted = useRef(true);
  const savedTimer = useRef<ReturnType<typeof setTimeout>>();
  const stored = useRef(track);
  stored.current = track;

  const mark = (key: keyof typeof busy, on: boolean) => mounted.current && setBusy((b) => ({ ...b, [key]: on }));

  const loadVersions = useCallback(async () => {
    setVersionsLoading(true);
    try {
      const answer = await site.listTrackVersions(track.id);
      if (mounted.current) setVersions(answer.versions ?? []);
    } catch {
      if (mounted.current) setVersions([]);
    }
    if (mounted.current) setVersionsLoading(false);
  }, [track.id]);

  useEffect(() => {
    mounted.current = true;
    void loadVersions();
    return () => {
      mounted.current = false;
      clearTimeout(savedTimer.current);
    };
  }, [loadVersions]);

  const change = (field: keyof Fields, value: string) => {
    const filtered = field === "year" ? digitsOnly(value, 4) : field === "bpm" ? digitsOnly(value, 3) : value;
    setFields((f) => ({ ...f, [field]: filtered }));
  };

  const save = async () => {
    mark("save", true);
    setError(null);
    setSaved(false);
    try {
      await site.updateTrack(track.id, editBody(fields, coverPath, stored.current.cover_art_path));
      if (!mounted.current) return;
      setSaved(true);
      clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => mounted.current && setSaved(false), 2000);
      router.refresh();
    } catch (failure) {
      if (mounted.current) setError(serverText(failure, text.saveFailed));
    } finally {
      mark("save", false);
    }
  };

  // The new cover is stored and recorded before the old object goes, so a failure on the way
  // never leaves the track pointing at nothing.
  const changeCover = async (file: File) => {
    const before = { preview, coverPath };
    const local = URL.createObjectURL(file);
    setPreview(local);
    mark("cover", true);
    setError(null);
    try {
      const userId = await currentUserId();
      if (!userId) {
        setPreview(before.preview);
        return;
      }
      const path = `${userId}/${track.id}.${objectExtension(file.name, "jpg")}`;
      const storage = getBackendClient().storage.from("covers");
      const { error: uploadError } = await storage.upload(path, file, { upsert: true, contentType: file.type || undefined });
      if (uploadError) {
        if (mounted.current) {
          setPreview(before.preview);
          setError(text.coverFailed(uploadError.message));
        }
        return;
      }
      try {
        await site.updateTrack(track.id, { cover_art_path: path });
      } catch (failure) {
        if (mounted.current) {
          setPreview(before.preview);
          setError(serverText(failure, text.coverSaveFailed));
        }
        return;
      }
      if (before.coverPath && before.coverPath !== path) await storage.remove([before.coverPath]);
      if (mounted.current) setCoverPath(path);
      router.refresh();
    } finally {
      mark("cover", false);
    }
  };

  const removeCover = async () => {
    if (!(await ask(text.confirmRemoveCover, { danger: true, confirmLabel: askText.remove }))) return;
    mark("removeCover", true);
    setError(null);
    try {
      await site.updateTrack(track.id, { cover_art_path: null });
    } catch (failure) {
      if (mounted.current) setError(serverText(failure, text.coverRemoveFailed));
      mark("removeCover", false);
      return;
    }
    if (coverPath) await getBackendClient().storage.from("covers").remove([coverPath]);
    if (mounted.current) {
      setPreview(null);
      setCoverPath(null);
    }
    mark("removeCover", false);
    router.refresh();
  };

  const uploadVersion = async (file: File) => {
    mark("version", true);
    setError(null);
    try {
      const userId = await currentUserId();
      if (!userId) return;
      const path = `${userId}/${track.id}_v${Date.now()}.${objectExtension(file.name, "mp3")}`;
      const { error: uploadError } = await getBackendClient().storage.from("tracks").upload(path, file, { upsert: false, contentType: file.type || undefined });
      if (uploadError) {
        if (mounted.current) setError(text.uploadFailed(uploadError.message));
        return;
      }
      const info = await readAudioInfo(file);
      try {
        await site.addTrackVersion(track.id, {
          storage_path: path,
          file_size: file.size,
          format: info.format,
          duration: info.duration,
          bitrate: info.bitrate,
          original_filename: file.name,
        });
      } catch (failure) {
        if (mounted.current) setError(serverText(failure, text.versionFailed));
        return;
      }
      await loadVersions();
      router.refresh();
    } finally {
      mark("version", false);
    }
  };

  const activate = async (versionId: string) => {
    setActivating(versionId);
    try {
      await site.activateTrackVersion(track.id, versionId);
      await loadVersions();
      router.refresh();
    } catch {
      // A refused activation changes nothing; the list shows the active version as it is.
    } finally {
      if (mounted.current) setActivating(null);
    }
  };

  const download = async () => {
    const encrypted = isEncrypted(stored.current);
    const path = encrypted ? null : webPlayablePath(stored.current);
    if (!encrypted && !path) return;
    mark("download", true);
    setError(null);
    try {
      try {
        await site.updateTrack(track.id, editBody(fields, coverPath, stored.current.cover_art_path, true));
      } catch (failure) {
        if (mounted.current) setError(serverText(failure, text.saveFailed));
        return;
      }
      if (encrypted) {
        const name = downloadName(fields.title || stored.current.title, stored.current.format);
        const saved = await saveDecryptedAs(track.id, name, openForPlayback).catch(() => false);
        if (!saved && mounted.current) setError(text.downloadFailed);
        return;
      }
      const name = `${fields.title || stored.current.title || "track"}.${pathExtension(path!)}`;
      let file: Blob;
      try {
        file = (await site.downloadTrack(track.id)).data;
      } catch (failure) {
        if (mounted.current) setError(serverText(failure, text.downloadFailed));
        return;
      }
      saveBlobAs(file, name);
    } finally {
      mark("download", false);
    }
  };

  const remove = async () => {
    if (!(await ask(text.confirmDelete(stored.current.title), { danger: true, confirmLabel: askText.delete }))) return;
    mark("delete", true);
    try {
      await site.deleteTrack(track.id);
    } catch (failure) {
      if (mounted.current) setError(serverText(failure, text.deleteFailed));
      mark("delete", false);
      return;
    }
    router.push("/tracks");
    router.refresh();
  };

  return {
    fields, change, preview, coverPath, error, saved, busy, versions, versionsLoading, activating,
    save, changeCover, removeCover, uploadVersion, activate, download, remove,
  };
}

export function useFeedback(trackId: string) {
  const [comments, setComments] = useState<FeedbackComment[] | null>(null);
  const [deleting, setDeleting] = useState<ReadonlySet<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    site.listTrackFeedback(trackId).then(
      (answer) => mounted.current && setComments(answer.comments ?? []),
      () => mounted.current && setComments([]),
    );
    return () => {
      mounted.current = false;
    };
  }, [trackId]);

  // A comment leaves the list only once the site has deleted it.
  const remove = async (commentId: string) => {
    setDeleting((d) => new Set(d).add(commentId));
    setError(null);
    try {
      await site.deleteTrackFeedback(trackId, commentId);
      if (mounted.current) setComments((list) => (list ?? []).filter((c) => c.id !== commentId));
    } catch {
      if (mounted.current) setError(text.commentDeleteFailed);
    } finally {
      if (mounted.current) {
        setDeleting((d) => {
          const next = new Set(d);
          next.delete(commentId);
          return next;
        });
      }
    }
  };

  return { comments, deleting, error, remove };
}
