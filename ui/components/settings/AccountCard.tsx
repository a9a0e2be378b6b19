"use client";
import { useRef, useState } from "react";
import ImageCropDialog from "@/components/ImageCropDialog";
import { useRouter } from "@/lib/router";
import { backendUrl } from "@/lib/settings";
import { site } from "@/lib/site";
import { largestPhotoBytes } from "./rules";
import { accountText as text } from "./text";
import { Card, Row } from "./Card";
import FilePicker from "@/components/FilePicker";
import { ask, askText } from "@/components/ask";

export const avatarUrl = (path: string) => `${backendUrl}/storage/v1/object/public/avatars/${path}`;

export const longDate = (when: string) => new Date(when).toLocaleDateString(undefined, { year: "numeric", month: "long", day: "numeric" });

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

// Chooses, crops and uploads a profile photo, or removes it.
export function usePhoto(initialPath: string | null) {
  const router = useRouter();
  const [path, setPath] = useState(initialPath);
  const [uploading, setUploading] = useState(false);
  const [removing, setRemoving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [file, setFile] = useState<File | null>(null);

  const choose = (chosen: File | undefined) => {
    setError(null);
    if (!chosen) return;
    if (chosen.size > largestPhotoBytes) return setError(text.tooLarge);
    setFile(chosen);
  };
  const upload = async (image: Blob) => {
    setError(null);
    setUploading(true);
    const answer = await sendPhoto(image);
    setUploading(false);
    if ("error" in answer) return setError(answer.error);
    setPath(answer.path);
    setFile(null);
    router.refresh();
  };
  const remove = async () => {
    if (!(await ask(text.removeAsk, { danger: true, confirmLabel: askText.remove }))) return;
    setRemoving(true);
    try {
      await site.deleteAvatar();
      setPath(null);
      router.refresh();
    } catch {
      // the photo stays as it was
    } finally {
      setRemoving(false);
    }
  };
  return { path, uploading, removing, error, file, choose, upload, remove, cancel: () => setFile(null) };
}

export type Photo = ReturnType<typeof usePhoto>;

export function PhotoPicker({ photo, initial }: { photo: Photo; initial: string }) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <div className="flex items-center gap-4">
      <button
        type="button"
        aria-label={text.upload}
        onClick={() => input.current?.click()}
        className="relative flex h-16 w-16 shrink-0 items-center justify-center overflow-hidden rounded-full bg-white/10 text-xl font-semibold text-white"
      >
        {photo.path ? <img src={avatarUrl(photo.path)} alt="" className="h-full w-full object-cover" /> : initial}
        {photo.uploading && (
          <span data-testid="photo-uploading" className="absolute inset-0 flex items-center justify-center bg-black/50">
            <span className="h-5 w-5 animate-spin rounded-full border-2 border-white/30 border-t-white" />
          </span>
        )}
      </button>
      <FilePicker ref={input} accept="image/*" testId="photo-file" onFile={photo.choose} />
      <div className="min-w-0">
        <p className="text-sm font-medium text-white">{text.photoTitle}</p>
        <p className="text-xs text-white/50">{text.photoHint}</p>
        {photo.error && <p className="mt-1 text-xs text-red-400">{photo.error}</p>}
        {photo.path && (
          <button type="button" disabled={photo.removing} onClick={() => void photo.remove()} className="mt-1 text-xs text-white/60 underline hover:text-white">
            {photo.removing ? text.removing : text.removePhoto}
          </button>
        )}
      </div>
      {photo.file && (
        <ImageCropDialog file={photo.file} confirming={photo.uploading} error={photo.error} onCancel={photo.cancel} onConfirm={photo.upload} />
      )}
    </div>
  );
}

export default function AccountCard({ email, username, createdAt, avatarPath }: { email: string; username: string | null; createdAt: string; avatarPath: string | null }) {
  const photo = usePhoto(avatarPath);
  const initial = (username || email.split("@")[0] || "").charAt(0).toUpperCase();
  return (
    <Card title={text.accountTitle}>
      <PhotoPicker photo={photo} initial={initial} />
      <dl className="mt-5 space-y-2">
        <Row label={text.email}>{email}</Row>
        {username && <Row label={text.username}>@{username}</Row>}
        <Row label={text.joined}>{longDate(createdAt)}</Row>
      </dl>
    </Card>
  );
}
