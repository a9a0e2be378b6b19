"use client";
import { useRef } from "react";
import ImageCropDialog from "@/components/ImageCropDialog";
import { avatarUrl } from "@/lib/trackFacts";
import { accountText as text } from "./text";
import { Card, Row } from "./Card";
import { usePhoto, type Photo } from "./usePhoto";
import FilePicker from "@/components/FilePicker";

export const longDate = (when: string) => new Date(when).toLocaleDateString(undefined, { year: "numeric", month: "long", day: "numeric" });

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
        {photo.path ? <img src={avatarUrl(photo.path) ?? undefined} alt="" className="h-full w-full object-cover" /> : initial}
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
