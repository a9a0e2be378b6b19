"use client";
// Audio files or folders dropped anywhere on the window open the upload page with them. A drop the
// upload page's own zone took is left to it; a drop with no audio in it says why nothing opened.
import { useEffect } from "react";
import { isAcceptedFile } from "@/app/tracks/upload/useUpload";
import { pageEvents } from "@/lib/events";
import { useRouter } from "@/lib/router";
import { carriesFiles, droppedFiles, handOverFiles } from "@/lib/upload/droppedFiles";

export const dropText = {
  noAudio: "Nothing to upload there: drop MP3, WAV, M4A or FLAC files, or folders holding them.",
};

export default function DropAnywhere() {
  const router = useRouter();
  useEffect(() => {
    // Without this the web view opens the dropped file in place of the page.
    const onDragOver = (e: DragEvent) => {
      if (carriesFiles(e.dataTransfer)) e.preventDefault();
    };
    const onDrop = (e: DragEvent) => {
      if (!carriesFiles(e.dataTransfer) || e.defaultPrevented) return;
      e.preventDefault();
      void droppedFiles(e.dataTransfer!).then((files) => {
        const audio = files.filter(isAcceptedFile);
        if (audio.length === 0) {
          window.dispatchEvent(new CustomEvent(pageEvents.notice, { detail: dropText.noAudio }));
          return;
        }
        handOverFiles(audio);
        router.push("/tracks/upload");
      });
    };
    window.addEventListener("dragover", onDragOver);
    window.addEventListener("drop", onDrop);
    return () => {
      window.removeEventListener("dragover", onDragOver);
      window.removeEventListener("drop", onDrop);
    };
  }, [router]);
  return null;
}
