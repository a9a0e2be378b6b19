// Duration, bit rate and format of a picked audio file, as far as the web view can tell; a file it
// cannot read gives 0, 0 and the extension.
import { objectExtension } from "@/components/library/format";

export interface AudioInfo {
  duration: number;
  bitrate: number;
  format: string;
}

export function formatFromExtension(fileName: string): string {
  return objectExtension(fileName, "mp3").toUpperCase().replace("MPEG", "MP3");
}

function mediaDuration(file: File): Promise<number> {
  return new Promise((resolve) => {
    const url = URL.createObjectURL(file);
    const audio = document.createElement("audio");
    const done = (seconds: number) => {
      URL.revokeObjectURL(url);
      audio.removeAttribute("src");
      resolve(Number.isFinite(seconds) && seconds > 0 ? seconds : 0);
    };
    audio.preload = "metadata";
    audio.onloadedmetadata = () => done(audio.duration);
    audio.onerror = () => done(0);
    setTimeout(() => done(0), 10_000);
    audio.src = url;
  });
}

export async function readAudioInfo(file: File): Promise<AudioInfo> {
  const seconds = await mediaDuration(file).catch(() => 0);
  return {
    duration: Math.round(seconds),
    bitrate: seconds > 0 ? Math.round((file.size * 8) / seconds / 1000) : 0,
    format: formatFromExtension(file.name),
  };
}
