// Audio formats as people name them, whatever a parser or an older row wrote ("WAVE", "MPEG",
// "M4A/isom/iso2", "audio/x-wav"), and the file extension each one takes: for the library's texts
// and for the tags read at upload.
const formats: { label: string; extension: string; names: RegExp }[] = [
  { label: "M4A", extension: "m4a", names: /^(m4a|mp4|mpeg-4|isom|alac|audio\/(mp4|x-m4a))\b/ },
  { label: "MP3", extension: "mp3", names: /^(mp3|mpeg|mpga|audio\/(mpeg|mp3))\b/ },
  { label: "WAV", extension: "wav", names: /^(wav|wave|audio\/(wav|x-wav|wave|vnd\.wave))\b/ },
  { label: "FLAC", extension: "flac", names: /^(flac|audio\/(x-)?flac)\b/ },
  { label: "AAC", extension: "aac", names: /^(aac|adts|audio\/aac)\b/ },
  { label: "OGG", extension: "ogg", names: /^(ogg|vorbis|audio\/ogg)\b/ },
  { label: "Opus", extension: "opus", names: /^(opus|audio\/opus)\b/ },
  { label: "AIFF", extension: "aiff", names: /^(aiff|aif|aifc|aiff-c|audio\/(x-)?aiff)\b/ },
];

const knownFormat = (format: string | null | undefined) => {
  const name = (format ?? "").trim().toLowerCase();
  return name ? formats.find((f) => f.names.test(name)) ?? null : null;
};

export function formatLabel(format: string | null | undefined): string {
  if (!format?.trim()) return "";
  return knownFormat(format)?.label ?? format.trim().split("/")[0]!.toUpperCase();
}

// The file extension a track's format stands for; "mp3" when nothing is known.
export function formatExtension(format: string | null | undefined): string {
  return knownFormat(format)?.extension ?? ((format ?? "").toLowerCase().split("/")[0]!.replace(/[^a-z0-9]/g, "") || "mp3");
}
