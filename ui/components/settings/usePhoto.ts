"use client";
import { useState } from "react";
import { ask, askText } from "@/components/ask";
import { useRouter } from "@/lib/router";
import { site } from "@/lib/site";
import { largestPhotoBytes } from "./rules";
import { accountText as text } from "./text";

// The site's answer to a photo upload: the new path, or the text to show.
export async function sendPhoto(image: Blob): Promise<{ path: string } | { error: string }> {
  const data = new FormData();
  data.append("avatar", image, "avatar.jpg");
  let response: Response;
  try {
    response = await fetch("/api/profile/avatar", { method: "POST", body: data });
  } catch {
    return { error: text.uploadUnsent };
  }
  let body: { avatar_path?: unknown; error?: unknown };
  try {
    body = (await response.json()) as typeof body;
  } catch {
    return { error: response.ok ? text.uploadFailed : text.uploadStatus(response.status) };
  }
  if (!response.ok || typeof body.avatar_path !== "string") {
    return { error: typeof body.error === "string" ? body.error : text.uploadFailed };
  }
  return { path: body.avatar_path };
}

// Chooses, crops and uploads a profile photo, or removes it: the settings' account card and the
// profile page both. `shownPath` is the stored photo until one is changed here; `version` changes
// with each upload, for an address that the image cache does not answer from the old photo.
export function usePhoto(shownPath: string | null) {
  const router = useRouter();
  const [changed, setChanged] = useState<string | null | undefined>(undefined);
  const [version, setVersion] = useState(0);
  const path = changed === undefined ? shownPath : changed;
  const [uploading, setUploading] = useState(false);
  const [removing, setRemoving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [file, setFile] = useState<File | null>(null);

  const choose = (chosen: File | undefined) => {
    setError(null);
    if (!chosen) return;
    // The site refuses larger photos anyway.
    if (chosen.size > largestPhotoBytes) return setError(text.tooLarge);
    setFile(chosen);
  };
  const upload = async (image: Blob) => {
    setError(null);
    setUploading(true);
    const answer = await sendPhoto(image);
    setUploading(false);
    if ("error" in answer) return setError(answer.error);
    setChanged(answer.path);
    setVersion(Date.now());
    setFile(null);
    router.refresh();
  };
  const remove = async () => {
    if (!(await ask(text.removeAsk, { danger: true, confirmLabel: askText.remove }))) return;
    setRemoving(true);
    try {
      await site.deleteAvatar();
      setChanged(null);
      router.refresh();
    } catch {
      // the photo stays as it was
    } finally {
      setRemoving(false);
    }
  };
  return { path, version, uploading, removing, error, file, choose, upload, remove, cancel: () => setFile(null) };
}

export type Photo = ReturnType<typeof usePhoto>;
